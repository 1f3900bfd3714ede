/*
 * Checks the padded log from text formatting up to the file, and the request logger that writes
 * through it. Entries are queued and written later, so the file tests wait for the queue before
 * they read or replace the log. Requests run against a local HTTP server, and the resulting log is
 * searched both for text that must appear and for secrets that must not. The masking helpers are
 * also tested directly with bodies and URLs that are cut off, deeply nested or oddly encoded. The
 * request logger is shared, so a test that starts it also stops it.
 */
#include "fhapi/FHPaddedLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "config/FHPaddedLog.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHRequestOperationLogger.h"
#include "rest/FHRequestTestSupport.h"

namespace {

// Binary mode keeps line ends as written. A file that cannot be opened gives an empty string, so
// an absent log and an empty one look the same.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FHLogTest : public FHRequestTest {
 protected:
  // Dereferences the result of appSupportDir(), so a product must be set by then; the call also
  // makes the folder if it is missing.
  std::filesystem::path logPath() const {
    return *FHAppConfig::appSupportDir() / kFHApplicationLogFileName;
  }
  // Waits until queued entries have been written; without this the file could be read too early.
  std::string logText() {
    FHLogQueueSync();
    return readFile(logPath());
  }
};

}  // namespace

// The limit is 108 characters of message per line, not counting the eight spaces of indent: 217
// gives lines of 108, 108 and 1. Line feeds separate lines, so two of them alone make three empty
// lines, and an empty message still makes one.
TEST(FHPaddedLogTextTest, IndentsEachLineAndCutsLongOnes) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  const std::string i8 = "        ";
  const Case cases[] = {
      {"one line", "hello", i8 + "hello\n"},
      {"two lines", "a\nb", i8 + "a\n" + i8 + "b\n"},
      {"two line feeds", "\n\n", i8 + "\n" + i8 + "\n" + i8 + "\n"},
      {"empty", "", i8 + "\n"},
      {"108 stays one line", std::string(108, 'x'), i8 + std::string(108, 'x') + "\n"},
      {"109 becomes 108 and 1", std::string(109, 'x'),
       i8 + std::string(108, 'x') + "\n" + i8 + "x\n"},
      {"217 becomes three", std::string(217, 'y'),
       i8 + std::string(108, 'y') + "\n" + i8 + std::string(108, 'y') + "\n" + i8 + "y\n"},
  };
  for (const auto& c : cases) {
    // Equal to the function name passed in, so no name line is put before the expected text.
    std::string previous = "f";
    EXPECT_EQ(FHPaddedLogText(previous, "f", c.message), c.expected) << c.name;
  }
  // Characters, not bytes: 109 two-byte characters are cut after the 108th character.
  std::string accented;
  for (int i = 0; i < 109; ++i) accented += "\xC3\xA9";
  std::string previous = "f";
  // 216 bytes are 108 characters of two bytes each; the last one moves to a line of its own.
  EXPECT_EQ(FHPaddedLogText(previous, "f", accented),
            i8 + accented.substr(0, 216) + "\n" + i8 + "\xC3\xA9\n");
}

// `previous` is updated by each call, which is how the second entry knows that its function has
// already been named.
TEST(FHPaddedLogTextTest, WritesTheFunctionNameOnlyWhenItChanges) {
  std::string previous;
  EXPECT_EQ(FHPaddedLogText(previous, "-[FHAPI sync]", "a"), "-[FHAPI sync]\n        a\n");
  EXPECT_EQ(FHPaddedLogText(previous, "-[FHAPI sync]", "b"), "        b\n");
  EXPECT_EQ(FHPaddedLogText(previous, "-[FHAPI login]", "c"), "-[FHAPI login]\n        c\n");
}

TEST_F(FHLogTest, AppendsPaddedEntriesToTheLogFile) {
  FHPaddedLog("first", "one");
  FHPaddedLog("first", "two");
  FHPaddedLog("second", "three");
  EXPECT_EQ(logText(), "first\n        one\n        two\nsecond\n        three\n");
}

TEST_F(FHLogTest, EmptiesTheFileOnlyWhenItHasGrownBeyondOneMebibyte) {
  struct Case {
    size_t size;
    bool emptied;
  };
  // The size must exceed the limit, not just reach it: 1048576 bytes are kept and one more empties
  // the file.
  const Case cases[] = {{1048576, false}, {1048577, true}};
  for (const auto& c : cases) {
    FHLogQueueSync();  // the entry of the round before is written before the file is replaced
    {
      std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
      out << std::string(c.size, 'o');
    }
    FHPaddedLog("sized", "entry");
    std::string text = logText();
    // The new entry is 20 bytes with its name line, so the file ends up at 1048596 bytes if kept
    // and at 20 if emptied.
    EXPECT_EQ(text.size(), (c.emptied ? 0 : c.size) + std::string("sized\n        entry\n").size())
        << c.size;
    // The logger remembers the last function name. Without an entry under another name, the next
    // round's "sized" line would be left out and the size would be 6 bytes short.
    FHPaddedLog("other", "reset the name");
  }
}

// Logging is started, but at level 0 a completed request must leave no text at all in the log.
TEST_F(FHLogTest, TheRequestLoggerWritesNothingBelowLevelTwo) {
  server.server().Get("/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(0);
  logger.startLogging();
  run(FHRequest::requestWithPath("me"));
  logger.stopLogging();
  EXPECT_EQ(logText(), "");
}

// Secrets travel in the query, the authorization header, the request body (one of them nested) and
// the answer. They must be masked in each place, while the values beside them stay readable.
TEST_F(FHLogTest, TheRequestLoggerWritesBothEntriesWithSecretsMasked) {
  server.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Seen", "yes");
    res.set_content(R"({"id":7,"token":"server-secret"})", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  auto request =
      FHRequest::requestWithPath("login", std::nullopt, std::string("password=hunter2&keep=1"));
  request->setRequestMethod("POST");
  request->setAuthToken("bearer-secret");
  request->setPostBody(boost::json::object{{"email", "a@example.com"},
                                           {"password", "hunter2"},
                                           {"password_confirmation", "hunter2"},
                                           {"nested", boost::json::object{{"auth", "s3"}}}},
                       FHJSONParameterEncoding);
  run(request);
  logger.stopLogging();
  std::string text = logText();
  for (const char* secret : {"hunter2", "bearer-secret", "server-secret", "s3\""})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in the log:\n" << text;
  // The request and response entries carry the same number, which is what ties them together in
  // the log.
  std::string id = "#" + std::to_string(request->debugID());
  EXPECT_NE(text.find("======================== -- REQUEST (" + id +
                      ") -- ========================\n"
                      "TIME:\t\t\t\t"),
            std::string::npos);
  EXPECT_NE(text.find("URL:\t\t\t\t" + server.url() +
                      "/login?password=<masked>&keep=1\n"
                      "METHOD:\t\t\t\tPOST\nHEADERS:\n{"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Authorization = <masked>;"), std::string::npos);
  // The JSON body is written indented.
  EXPECT_NE(text.find("BODY:\n{\n  \"email\" : \"a@example.com\",\n  \"password\" : \"<masked>\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("-- RESPONSE (" + id + ") --"), std::string::npos);
  EXPECT_NE(text.find("RESPONSE CODE:\t\t200\nHEADERS:\n{"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Seen = yes;"), std::string::npos);
  EXPECT_NE(text.find("\"token\" : \"<masked>\""), std::string::npos);
  EXPECT_NE(text.find("\n===============================================================\n\n\n"),
            std::string::npos);
}

TEST_F(FHLogTest, AFailedRequestIsLoggedWithItsError) {
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"errors":{"type":"not_found"}})", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  logger.startLogging();  // a second start must not log twice
  run(FHRequest::requestWithPath("gone"));
  logger.stopLogging();
  std::string text = logText();
  // The error line is derived from the answer's body: type "not_found" is logged as
  // api_error_not_found.
  EXPECT_NE(text.find("RESPONSE CODE:\t\t404\nERROR:\t\t\t\tapi_error_not_found\nBODY:\n"),
            std::string::npos)
      << text;
  size_t first = text.find("-- RESPONSE");
  // Searches on from just after the first response entry; a second one would mean that the
  // repeated start had registered the logger twice.
  EXPECT_EQ(text.find("-- RESPONSE", first + 1), std::string::npos);
}

// Only objects and arrays are reformatted, and empty ones stay on one line. Bare numbers, empty
// text and text that does not parse come back unchanged.
TEST(FHRequestLoggerTextTest, PrettifiesJSONAndLeavesOtherTextAlone) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"a":[1,{}],"b":"x"})", "{\n  \"a\" : [\n    1,\n    {}\n  ],\n  \"b\" : \"x\"\n}"},
      {"[]", "[]"},
      {"not json {", "not json {"},
      {"42", "42"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FHRequestOperationLogger::prettifiedJSONOrStringFromString(c.in), c.out) << c.in;
  EXPECT_EQ(FHRequestOperationLogger::maskedBodyText("user=a&password=b&auth=c"),
            "user=a&password=<masked>&auth=<masked>");
  EXPECT_EQ(FHRequestOperationLogger::maskedURL("http://h/me?password=a%26b#frag"),
            "http://h/me?password=<masked>#frag");
  // The parameter name must match as a whole; ending in a secret name is not enough.
  EXPECT_EQ(FHRequestOperationLogger::maskedURL("http://h/me?mypassword=1"),
            "http://h/me?mypassword=1");
}

TEST(FHRequestLoggerTextTest, MasksSecretsWhateverTheBodysShape) {
  std::string deep;
  // Wraps the object that holds the password in 200 further objects, then closes them again, so
  // the text is valid JSON and differs from ordinary bodies only in depth.
  for (int i = 0; i < 200; ++i) deep += R"({"level":)";
  deep += R"({"password":"deep-secret","keep":1})";
  for (int i = 0; i < 200; ++i) deep += "}";
  struct Case {
    const char* name;
    std::string body;
    std::string secret;  // must not be in the masked text
    std::string kept;    // must stay in it
  };
  const Case cases[] = {
      {"nested deeper than the reader goes", deep, "deep-secret", R"("keep":1)"},
      {"answer cut inside the value", R"({"id":7,"token":"cut-secret)", "cut-secret", R"("id":7)"},
      {"cut after blanks", "{\"id\":7, \"auth\" :\n \"blank-secret", "blank-secret", "\"id\":7"},
      {"object value cut later", R"({"auth":{"key":"object-secret"},"next":)", "object-secret",
       R"("next":)"},
      {"escaped member name", R"({"pass\u0077ord":"escaped-secret","n":[1)", "escaped-secret",
       R"("n":[1)"},
      {"bare value", R"({"password":12345678,"x":)", "12345678", R"("x":)"},
      {"text around a JSON fragment", R"(error at {"password_confirmation":"text-secret" near)",
       "text-secret", "error at"},
      {"form key in brackets", "user[name]=ann&user[password]=form-secret&keep=1", "form-secret",
       "user[name]=ann"},
      {"form key percent-encoded", "user%5Bpassword%5D=encoded-secret&keep=1", "encoded-secret",
       "keep=1"},
      {"form array of a secret", "token[]=array-secret", "array-secret", "token[]="},
  };
  for (const auto& c : cases) {
    // Both ways of writing a body must meet the same three conditions: the secret is gone, the
    // mask is there, and the harmless part is still readable.
    for (const std::string& masked : {FHRequestOperationLogger::maskedBodyText(c.body),
                                      FHRequestOperationLogger::maskedCompactBodyText(c.body)}) {
      EXPECT_EQ(masked.find(c.secret), std::string::npos) << c.name << ":\n" << masked;
      EXPECT_NE(masked.find(FHRequestOperationLogger::kMask), std::string::npos) << c.name;
      EXPECT_NE(masked.find(c.kept), std::string::npos) << c.name << ":\n" << masked;
    }
  }
  // Nothing else changes: a null secret, look-alike names, text without secrets.
  for (const char* same : {R"({"password":null,"id":1)", R"({"passwords":"x","my_token":"y")",
                           "mypassword=1&tokens=2", "plain text"}) {
    EXPECT_EQ(FHRequestOperationLogger::maskedBodyText(same), same);
  }
  // The value has no closing quote in the input, yet the masked text has one: the mask replaces
  // everything up to the end and is written as a complete string.
  EXPECT_EQ(FHRequestOperationLogger::maskedBodyText(R"({"token":"whole)"),
            R"({"token":"<masked>")");
}

// A parameter is masked if its whole name or the part in brackets is a secret name. The key keeps
// its spelling, percent signs included, the fragment stays, and a path such as /auth is not
// touched.
TEST(FHRequestLoggerTextTest, MasksSecretQueryParametersByNameOrBracketedPart) {
  struct Case {
    const char* url;
    const char* masked;
  };
  const Case cases[] = {
      {"http://h/me?password=a%26b#frag", "http://h/me?password=<masked>#frag"},
      {"http://h/me?user[password]=x&y=1", "http://h/me?user[password]=<masked>&y=1"},
      {"http://h/me?user%5Bpassword%5D=x", "http://h/me?user%5Bpassword%5D=<masked>"},
      {"http://h/auth?token=t&keep=1", "http://h/auth?token=<masked>&keep=1"},
      {"http://h/me?mypassword=1", "http://h/me?mypassword=1"},
      {"http://h/me", "http://h/me"},
  };
  for (const auto& c : cases) EXPECT_EQ(FHRequestOperationLogger::maskedURL(c.url), c.masked);
}

TEST_F(FHLogTest, TheLogFileAndItsFoldersAreTheUsersAlone) {
  FHPaddedLog("private", "ann@example.com");
  FHLogQueueSync();
  // The mask drops the file type from st_mode and keeps the permission bits together with the
  // set-ID and sticky bits, so an unexpected special bit fails the comparison too.
  auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(logPath()), 0600u);
  EXPECT_EQ(mode(logPath().parent_path()), 0700u) << "the application folder";
  EXPECT_EQ(mode(home.data()), 0700u) << "the data folder it made";

  // A log an older version left readable for others is the user's alone from the next entry.
  ASSERT_EQ(::chmod(logPath().c_str(), 0644), 0);
  FHPaddedLog("private", "again");
  FHLogQueueSync();
  EXPECT_EQ(mode(logPath()), 0600u);
}

TEST_F(FHLogTest, ACutAnswerIsLoggedWithItsSecretsMasked) {
  server.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    // An answer cut off inside the token: no JSON reader takes it.
    res.set_content(R"({"id":7,"token":"server-secret-cut)", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  auto request = FHRequest::requestWithPath("login");
  request->setRequestMethod("POST");
  // Form encoding writes the nested object as user[password], so this one request covers bracketed
  // form keys on the way out and broken JSON on the way back.
  request->setPostBody(boost::json::object{{"user", boost::json::object{{"password", "hunter2"}}}},
                       FHFormURLParameterEncoding);
  run(request);
  logger.stopLogging();
  std::string text = logText();
  EXPECT_NE(text.find("BODY:\nuser[password]=<masked>\n"), std::string::npos) << text;
  // The line break inside this raw string is part of the expected text, so its second line must
  // stay unindented. The answer cannot be parsed and is therefore logged on one line, not
  // prettified.
  EXPECT_NE(text.find(R"(BODY:
{"id":7,"token":"<masked>")"),
            std::string::npos)
      << text;
  for (const char* secret : {"hunter2", "server-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in the log:\n" << text;
}
