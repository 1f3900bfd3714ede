// No password and no session token ever lands where someone else could read it later: not in
// any file of a device's folder (the store with its journal files, the user defaults, the log
// with every request and answer written in full), and not in anything quillo printed. The
// passwords hold "&", "#" and a space, so that a URL or form that mishandles them would show.
#include <cctype>
#include <fstream>
#include <sstream>

#include "AccountE2ESupport.h"
#include "fhapi/FHRequestOperationLogger.h"

namespace e2e {
namespace {

constexpr const char* kOwnerEmail = "keeper@example.com";
constexpr const char* kMovedOwnerEmail = "keeper.moved@example.com";
constexpr const char* kFriendEmail = "guest@example.com";
// Each word of a password is found wherever the password went, however it was escaped.
constexpr const char* kOwnerPasswordText = "Plinth&Vortex #Gamboge 31";
constexpr const char* kNewOwnerPasswordText = "Tamarind Quartz&#Ochre 5";
constexpr const char* kFriendPasswordText = "Sorrel#Cobalt &Umbra 77";
constexpr const char* kWrongPasswordText = "Parsnip&Xylem #Fennel 8";

// The pieces whose finding means a secret got out: a password whole and each of its words of
// five letters or more; a token by every run of 12 of its characters (a log may wrap a line
// inside it).
std::vector<std::string> passwordPieces(const std::string& password) {
  std::vector<std::string> pieces{password};
  std::string word;
  for (char c : password + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    if (word.size() >= 5) pieces.push_back(word);
    word.clear();
  }
  return pieces;
}
std::vector<std::string> tokenPieces(const std::string& token) {
  constexpr size_t kRun = 12;
  if (token.size() <= kRun) return {token};
  std::vector<std::string> pieces;
  for (size_t i = 0; i + kRun <= token.size(); ++i) pieces.push_back(token.substr(i, kRun));
  return pieces;
}

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SecretsTest : public AccountE2ETest {
 protected:
  AccountDevice loggingDevice(const std::string& name) {
    AccountDevice d = device(name);
    d.setProgram(LOGGING_QUILLO_PROGRAM);
    return d;
  }

  // Every secret of the test with what it is, for the failure message.
  std::vector<std::pair<std::string, std::string>> secrets() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* password :
         {kOwnerPasswordText, kNewOwnerPasswordText, kFriendPasswordText, kWrongPasswordText})
      for (auto& piece : passwordPieces(password))
        all.emplace_back("password " + std::string(password), piece);
    for (const auto& token : proxy_->tokens())
      for (auto& piece : tokenPieces(token)) all.emplace_back("token " + token, piece);
    return all;
  }

  // Fails for each secret found in `text`.
  void expectNoSecretIn(const std::string& text, const std::string& where) const {
    for (const auto& [what, piece] : secrets())
      EXPECT_EQ(text.find(piece), std::string::npos)
          << what << " (\"" << piece << "\") in " << where;
  }

  void expectNoSecretAnywhere(const std::string& when) const {
    SCOPED_TRACE(when);
    for (const auto& file : everyFile())
      expectNoSecretIn(contentsOf(file), file.lexically_relative(root_).string());
    expectNoSecretIn(transcript_->text, "what quillo printed");
  }

  // Every regular file under the test's folder: the devices' folders and anything else quillo
  // wrote under the home folder it was given.
  std::vector<std::filesystem::path> everyFile() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }

  // The request logs of the folders: they must exist and hold the calls, or the test shows
  // nothing about them.
  std::string requestLogs() const {
    std::string logs;
    for (const auto& file : everyFile())
      if (file.filename() == "fhlog.txt") logs += contentsOf(file);
    return logs;
  }
};

TEST_F(SecretsTest, NoPasswordOrTokenInAnyFileOrOutput) {
  AccountDevice owner = loggingDevice("owner");
  owner.signUp(kOwnerEmail, "Kim Keeper", kOwnerPasswordText);
  const std::string photos = owner.listWithTask("Photos", "Sort the prints");
  owner.sync();

  AccountDevice other = loggingDevice("guest");
  other.signUp(kFriendEmail, "Gil Guest", kFriendPasswordText);
  owner.made({"share", photos, kFriendEmail});
  other.sync();
  auto shares = other.json({"shares"});
  ASSERT_TRUE(shares.is_array() && shares.as_array().size() == 1u) << json::serialize(shares);
  other.ok({"accept", member(shares.as_array()[0], "id")});
  EXPECT_NE(other.listID("Photos"), "");

  // A second computer of the owner, first with a wrong password, then the right one.
  AccountDevice laptop = loggingDevice("laptop");
  auto wrong = laptop.quillo({"login", kOwnerEmail, "--password-stdin"},
                             std::string(kWrongPasswordText) + "\n");
  EXPECT_EQ(wrong.exitCode, 1) << wrong.out << wrong.err;
  laptop.logIn(kOwnerEmail, kOwnerPasswordText);
  laptop.sync();

  // While the sessions live: their tokens are in the credential store, nowhere else. The
  // look covers the store, the user defaults and the log of each folder.
  std::multiset<std::string> names;
  for (const auto& file : everyFile()) names.insert(file.filename().string());
  for (const char* name : {"FHModel.sqlite", "UserDefaults.plist", "fhlog.txt"})
    EXPECT_EQ(names.count(name), 3u) << name;
  expectNoSecretAnywhere("with the sessions open");

  // The owner changes the password (line 1 the current one, line 2 the new one).
  owner.ok({"profile", "password", "--password-stdin"},
           std::string(kOwnerPasswordText) + "\n" + kNewOwnerPasswordText + "\n");
  EXPECT_EQ(client_
                ->call("POST", "login", "",
                       json::object{{"email", kOwnerEmail}, {"password", kNewOwnerPasswordText}})
                .status,
            200);

  // A new address, confirmed with the (new) password.
  owner.ok({"profile", "email", kMovedOwnerEmail, "--password-stdin"},
           std::string(kNewOwnerPasswordText) + "\n");
  // A reset mail carries no session.
  laptop.ok({"forgot-password", kMovedOwnerEmail});
  auto reset = proxy_->callsTo("POST", "/forgotpassword");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_FALSE(reset[0].carriedToken);

  // Both accounts go; the passwords with "&", "#" and a space reached the service whole.
  other.ok({"delete-account", "--password-stdin"}, std::string(kFriendPasswordText) + "\n");
  owner.ok({"delete-account", "--password-stdin"}, std::string(kNewOwnerPasswordText) + "\n");
  for (const auto& [email, password] : {std::pair{kFriendEmail, kFriendPasswordText},
                                        std::pair{kMovedOwnerEmail, kNewOwnerPasswordText}}) {
    auto gone =
        client_->call("POST", "login", "", json::object{{"email", email}, {"password", password}});
    EXPECT_NE(gone.status, 200) << email << " still has an account";
  }
  EXPECT_EQ(proxy_->callsTo("DELETE", "/me").size(), 2u);

  ASSERT_GE(proxy_->tokens().size(), 3u) << "the sessions' tokens were not seen";
  const std::string logs = requestLogs();
  // The log was written (in full, with the delete-account query masked, not left out).
  EXPECT_NE(logs.find("REQUEST"), std::string::npos);
  EXPECT_NE(logs.find("login"), std::string::npos);
  EXPECT_NE(logs.find(std::string("me?password=") + FHRequestOperationLogger::kMask),
            std::string::npos)
      << "no masked delete-account URL in the request log";
  expectNoSecretAnywhere("after the accounts were deleted");
}

// A password typed on the command line by mistake is refused as a wrong command line, goes
// nowhere and is not printed back.
TEST_F(SecretsTest, APasswordOnTheCommandLineIsRefusedAndNotPrinted) {
  AccountDevice d = loggingDevice("typed");
  const std::vector<std::vector<std::string>> typed = {
      {"signup", "typed@example.com", "Ty", kOwnerPasswordText},
      {"login", "typed@example.com", kOwnerPasswordText},
      {"delete-account", kOwnerPasswordText},
      {"profile", "password", kOwnerPasswordText, kNewOwnerPasswordText},
      {"profile", "email", "typed.new@example.com", kOwnerPasswordText},
      {"login", "typed@example.com", std::string("--password=") + kOwnerPasswordText},
  };
  for (const auto& arguments : typed) {
    SCOPED_TRACE(arguments[0]);
    auto refused = d.quillo(arguments);
    EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
  }
  EXPECT_TRUE(proxy_->calls().empty());
  expectNoSecretAnywhere("after the refusals");
}

}  // namespace
}  // namespace e2e
