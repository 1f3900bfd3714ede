// The account commands as a user runs them: quillo processes on data folders of their own (one
// folder, one computer) against quillo-devserver. Sign-up and login carry the folder's data
// and bring the account's; passwords come only from the terminal (unechoed) or standard input
// and never show in anything quillo prints; logout asks before it drops unsent edits; lists
// are shared, accepted and unshared between two folders.
#include <signal.h>

#include <memory>

#include "QuilloTestSupport.h"
#include "ServiceProcess.h"

namespace {

// expectNoPassword searches each result for all three of these, so a further password used in a
// test has to join its list, or a leak of that one passes unseen.
const std::string kAnnPassword = "Ann&pass#word 1";
const std::string kBobPassword = "bob-Secret-42";
const std::string kWrongPassword = "not-Anns-password";

// Each test gets a service of its own and two data folders, dataDir_ from the base fixture and
// other_, which stand for two computers. Commands that need the live service go through on(),
// okOn() or jsonOn(), which add its URL and check for passwords. The tests call made(), json() and
// runIn() without that URL and without the password check.
class QuilloAccountCommandsTest : public QuilloProgramTest {
 protected:
  void SetUp() override {
    QuilloProgramTest::SetUp();
    // Port 0 conventionally asks the system for any free port, so that test runs side by side do
    // not collide. The address is therefore known only once the process runs, and on() reads it
    // from baseURL() at each call.
    server_ = std::make_unique<ServiceProcess>(
        ServiceProcess::start(QUILLO_DEVSERVER_PROGRAM, {"--port", "0", "--password-hash", "min"},
                              30)
            .value());
    other_ = root_ / "other";
  }
  void TearDown() override {
    // The service goes first, while the base fixture's folders are still there: the reverse of the
    // order in SetUp.
    server_.reset();
    QuilloProgramTest::TearDown();
  }

  // quillo on `folder` with the service's URL; no password is in anything it printed.
  quillo::ChildResult on(const std::filesystem::path& folder, std::vector<std::string> arguments,
                         std::optional<std::string> input = std::nullopt) {
    // The option goes before the command: {"lists"} becomes --server URL lists. The vector is the
    // function's own copy, so a caller can use its arguments again.
    arguments.insert(arguments.begin(), {"--server", server_->baseURL()});
    auto result = runIn(folder, arguments, std::move(input));
    // Refused commands are checked too, since an error message that quotes its input could give
    // the password away.
    expectNoPassword(result);
    return result;
  }
  // For commands that must succeed in silence on standard error. One that prints a question or a
  // note there fails here even with exit code 0, so such runs use on() or runIn() and look at the
  // result themselves.
  std::string okOn(const std::filesystem::path& folder, std::vector<std::string> arguments,
                   std::optional<std::string> input = std::nullopt) {
    // The arguments are passed as a copy, so arguments[0] below is still the command and not
    // --server. Called from jsonOn it is "--json".
    auto result = on(folder, arguments, std::move(input));
    EXPECT_EQ(result.exitCode, 0) << arguments[0] << "\n" << result.err;
    EXPECT_EQ(result.err, "") << arguments[0];
    return result.out;
  }
  boost::json::value jsonOn(const std::filesystem::path& folder, std::vector<std::string> arguments,
                            std::optional<std::string> input = std::nullopt) {
    // Put in before on() adds the service, so {"lists"} ends up as --server URL --json lists.
    arguments.insert(arguments.begin(), "--json");
    boost::system::error_code error;
    // With an error code given, a failed parse throws nothing: it yields a null value, which the
    // next line reports as a test failure.
    auto value = boost::json::parse(okOn(folder, arguments, std::move(input)), error);
    EXPECT_FALSE(error);
    return value;
  }

  // Static and free of the fixture's state, so that the terminal test, which starts quillo without
  // on(), can apply the same check to its result.
  static void expectNoPassword(const quillo::ChildResult& result) {
    for (const auto* password : {&kAnnPassword, &kBobPassword, &kWrongPassword}) {
      EXPECT_EQ(result.out.find(*password), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(*password), std::string::npos) << result.err;
    }
  }

  // The newline ends the password's line on standard input and is no part of the password. Later
  // logins have to send the same text.
  void signUpAnn(const std::filesystem::path& folder) {
    okOn(folder, {"signup", "ann@example.com", "Ann", "--password-stdin"}, kAnnPassword + "\n");
  }
  void signUpBob(const std::filesystem::path& folder) {
    okOn(folder, {"signup", "bob@example.com", "Bob", "--password-stdin"}, kBobPassword + "\n");
  }

  // The titles of the folder's lists.
  std::set<std::string> listTitles(const std::filesystem::path& folder) {
    // A set folds lists of one title into one entry, so this tells whether a title is there, not
    // how often.
    std::set<std::string> titles;
    const auto lists = jsonOn(folder, {"lists"});
    for (const auto& list : lists.as_array()) titles.insert(text(list, "title"));
    return titles;
  }
  std::string listIDTitled(const std::filesystem::path& folder, const std::string& title) {
    // The JSON is kept in a variable because as_array() refers into it: looping over the array of
    // a temporary would read a value already destroyed.
    const auto lists = jsonOn(folder, {"lists"});
    for (const auto& list : lists.as_array())
      if (text(list, "title") == title) return text(list, "id");
    // An empty id tells the caller that no list has the title; if several have it, the first one
    // wins.
    return "";
  }

  std::unique_ptr<ServiceProcess> server_;
  std::filesystem::path other_;
};

TEST_F(QuilloAccountCommandsTest, SignUpKeepsTheFoldersDataAndStatusShowsTheAddress) {
  const std::string list = made({"list", "add", "Garden"});
  // This task exists before the account does, so the sign-up has something of the folder's own to
  // send.
  made({"add", "Plant tulips", "--list", list});
  const std::string shown =
      okOn(dataDir_, {"signup", "ann@example.com", "Ann", "--password-stdin"}, kAnnPassword + "\n");
  EXPECT_NE(shown.find("signed up as ann@example.com"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the account's lists are here"), std::string::npos) << shown;

  auto status = jsonOn(dataDir_, {"status"});
  EXPECT_EQ(status.at("user").at("email"), "ann@example.com");
  EXPECT_EQ(status.at("user").at("name"), "Ann");
  EXPECT_EQ(status.at("user").at("registered"), true);
  EXPECT_EQ(status.at("user").at("logged_in"), true);
  // The task was added before the sign-up and no sync was asked for, so zero shows that the
  // sign-up sent it itself.
  EXPECT_EQ(status.at("unsynced_tasks"), 0);
  // The text form is matched with its column spacing, so a change of the layout shows up here.
  EXPECT_NE(okOn(dataDir_, {"status"}).find("user        Ann <ann@example.com>"),
            std::string::npos);
  // The starter lists stay on a sign-up, beside the folder's own.
  EXPECT_EQ(listTitles(dataDir_), (std::set<std::string>{"Inbox", "Private", "Work", "Shopping",
                                                         "Movies to watch", "Wishlist", "Garden"}));
}

TEST_F(QuilloAccountCommandsTest, LoginOnASecondFolderBringsTheAccountsListsAndLogoutSendsFirst) {
  signUpAnn(dataDir_);
  // Made after the sign-up and not followed by a sync: what the other folder finds of this list
  // later can have reached the service only through the logout.
  const std::string list = made({"list", "add", "Groceries"});
  made({"add", "Oat milk", "--list", list});
  // Logged in, logout sends what is unsent before it goes.
  const std::string loggedOut = okOn(dataDir_, {"logout"});
  EXPECT_NE(loggedOut.find("logged out of ann@example.com"), std::string::npos) << loggedOut;
  EXPECT_EQ(jsonOn(dataDir_, {"status"}).at("user").at("registered"), false);

  made({"list", "add", "Kept from before"});
  // Gives the second folder data from before its login, so that the login has to join two sets of
  // lists rather than fill an empty folder.
  runIn(other_, {"list", "add", "Made on the other folder"});
  auto login =
      jsonOn(other_, {"login", "ann@example.com", "--password-stdin"}, kAnnPassword + "\n");
  EXPECT_EQ(login.at("user").at("email"), "ann@example.com");
  // Only that something arrived is checked, as the exact count depends on how many records an
  // account starts with.
  EXPECT_GT(login.at("synced").at("records_applied").to_number<int64_t>(), 0);
  auto titles = listTitles(other_);
  EXPECT_TRUE(titles.count("Groceries")) << boost::json::serialize(jsonOn(other_, {"lists"}));
  EXPECT_TRUE(titles.count("Made on the other folder"));
  const std::string groceries = listIDTitled(other_, "Groceries");
  auto tasks = jsonOn(other_, {"tasks", "--list", groceries});
  // ASSERT rather than EXPECT, because the next line reads element 0.
  ASSERT_EQ(tasks.as_array().size(), 1u);
  EXPECT_EQ(text(tasks.as_array()[0], "title"), "Oat milk");
}

TEST_F(QuilloAccountCommandsTest, AnotherAccountsLoginResetsTheStoreButKeepsUnsentEditsUnlessYes) {
  // Bob's account has to exist on the service before Ann's folder can try to log in to it.
  signUpBob(other_);
  signUpAnn(dataDir_);
  // The one edit the refusal below counts: it is made after the sign-up and is not synced.
  made({"list", "add", "Ann's own"});
  const std::vector<std::string> login = {"login", "bob@example.com", "--password-stdin"};
  auto refused = on(dataDir_, login, kBobPassword + "\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "quillo: this folder holds 1 edit of ann@example.com not sent yet, which another "
            "account would drop: quillo logout first (it sends them), or give --yes to drop "
            "them\n");
  // The refusal comes before anything changes: the folder still belongs to Ann.
  EXPECT_EQ(jsonOn(dataDir_, {"status"}).at("user").at("email"), "ann@example.com");

  auto yes = login;
  // --yes goes before the command like the other general options, giving --server URL --yes login
  // and so on.
  yes.insert(yes.begin(), "--yes");
  okOn(dataDir_, yes, kBobPassword + "\n");
  EXPECT_EQ(jsonOn(dataDir_, {"status"}).at("user").at("email"), "bob@example.com");
  // The price of --yes: the list was on this folder alone, so it is gone for good.
  EXPECT_FALSE(listTitles(dataDir_).count("Ann's own"));
}

TEST_F(QuilloAccountCommandsTest, AWrongPasswordIsRefusedWithTheServicesMessage) {
  // The address is registered from the other folder, so the password is the one thing wrong with
  // the login below.
  signUpAnn(other_);
  made({"add", "Mine"});
  auto refused =
      on(dataDir_, {"login", "ann@example.com", "--password-stdin"}, kWrongPassword + "\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "quillo: the login failed: The e-mail address or the password is not right.\n");
  auto status = jsonOn(dataDir_, {"status"});
  EXPECT_EQ(status.at("user").at("registered"), false);
  // The task made before the failed login is still there, so a refused login leaves the folder's
  // data alone.
  EXPECT_EQ(status.at("open_tasks"), 1);
}

TEST_F(QuilloAccountCommandsTest, APasswordComesFromTheTerminalOrStandardInputOnly) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    const char* message;
  };
  // The input tells three situations apart: nullopt gives no input, "" is input that ends at once,
  // and "\n" is a line holding an empty password. Each has its own message.
  const Case cases[] = {
      // No terminal (the tests' children have none) and no --password-stdin.
      {{"login", "ann@example.com"},
       std::nullopt,
       "quillo: there is no terminal to type the password on: give --password-stdin and the "
       "password as the first line of standard input\n"},
      {{"login", "ann@example.com", kAnnPassword},
       std::nullopt,
       "quillo: unexpected argument; a password is never taken from the command line: it is "
       "typed on the terminal, or read with --password-stdin (see quillo login --help)\n"},
      {{"login", "ann@example.com", "--password", kAnnPassword},
       std::nullopt,
       "quillo: unknown option --password for quillo login (see quillo login --help)\n"},
      {{"login", "ann@example.com", "--password-stdin"},
       std::string(""),
       "quillo: standard input ended before the password (--password-stdin)\n"},
      {{"signup", "ann@example.com", "Ann", "--password-stdin"},
       std::string("\n"),
       "quillo: the password may not be empty\n"},
  };
  for (const auto& c : cases) {
    // Two of the cases put the real password on the command line, so the check inside on() also
    // proves that the error does not repeat the argument.
    auto refused = on(dataDir_, c.arguments, c.input);
    // 2 marks a command given wrongly, against 1 for a refusal by the service or by the folder's
    // state. Ann has no account yet at this point, so a login that got as far as the service would
    // fail with another code and message.
    EXPECT_EQ(refused.exitCode, 2) << c.message;
    EXPECT_EQ(refused.err, c.message);
  }
  EXPECT_EQ(jsonOn(dataDir_, {"status"}).at("user").at("registered"), false);
  // Only the newline is taken off: the spaces, "&" and "#" are the password's.
  okOn(other_, {"signup", "ann@example.com", "Ann", "--password-stdin"}, kAnnPassword + "\n");
  // Just the first line is the password; the second line, "more", is ignored.
  okOn(dataDir_, {"login", "ann@example.com", "--password-stdin"}, kAnnPassword + "\nmore\n");
  // A blank before the newline makes a different password, so this login must fail: input trimmed
  // at its end would let it through. It runs on a third folder because dataDir_ is logged in by
  // now.
  EXPECT_EQ(
      on(root_ / "third", {"login", "ann@example.com", "--password-stdin"}, kAnnPassword + " \n")
          .exitCode,
      1);
}

TEST_F(QuilloAccountCommandsTest, APasswordTypedOnTheTerminalIsNotEchoed) {
  quillo::ChildOptions options;
  options.environment = environment();
  options.standardOutputIsTerminal = true;
  // Each entry pairs a prompt with what is typed at it. A sign-up asks twice, so both entries are
  // needed.
  options.typed = {{"Password for ann@example.com: ", kAnnPassword + "\n"},
                   {"The password again: ", kAnnPassword + "\n"}};
  // on() has no way to pass child options, so the data folder and the service are given by hand,
  // and the password check follows as a call of its own.
  auto signedUp = quillo::runChild(program(),
                                   {"--data-dir", dataDir_.string(), "--server", server_->baseURL(),
                                    "signup", "ann@example.com", "Ann"},
                                   options);
  ASSERT_TRUE(signedUp);
  EXPECT_EQ(signedUp->exitCode, 0) << signedUp->out << signedUp->err;
  EXPECT_NE(signedUp->out.find("signed up as ann@example.com"), std::string::npos) << signedUp->out;
  expectNoPassword(*signedUp);
  EXPECT_EQ(signedUp->terminalEchoes, true);

  // Ctrl-C at the prompt ends quillo as it would have, with the echo back on.
  options.typed = {{"Password for ann@example.com: ", "", SIGINT}};
  // The entry above types nothing and sends SIGINT at the prompt. The run ends there, so it needs
  // no service.
  auto interrupted = quillo::runChild(
      program(), {"--data-dir", other_.string(), "login", "ann@example.com"}, options);
  ASSERT_TRUE(interrupted);
  // The shell's convention for a process ended by a signal; SIGINT is 2, which makes 130.
  EXPECT_EQ(interrupted->exitCode, 128 + SIGINT);
  EXPECT_EQ(interrupted->terminalEchoes, true);
}

TEST_F(QuilloAccountCommandsTest, LogoutOfflineAsksAndOnlyYesDropsTheUnsentEdits) {
  signUpAnn(dataDir_);
  made({"add", "Not sent yet"});
  // The folder's service is now one that is not there.
  const std::vector<std::string> offline = {"--server", "http://127.0.0.1:1"};
  // The empty string stands for giving no option at all. With no terminal to answer on, that has
  // to end as the explicit --no does: still logged in, nothing dropped.
  for (const char* answer : {"", "--no"}) {
    auto arguments = offline;
    // An empty argument would be taken for a command, so "" adds nothing. The second round runs
    // --server URL --no logout.
    if (*answer) arguments.push_back(answer);
    arguments.push_back("logout");
    // runIn rather than on(), which would put the live service's URL in front.
    auto kept = runIn(dataDir_, arguments);
    EXPECT_EQ(kept.exitCode, 1) << answer;
    EXPECT_EQ(kept.out, "");
    // The arrow shows the choice that was taken: Retry here, Log out in the run with --yes below.
    // It is printed to standard error, which leaves standard output empty.
    EXPECT_NE(kept.err.find("-> Retry"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("quillo: You stayed logged in; your changes are kept."),
              std::string::npos)
        << kept.err;
    auto status = json({"status"});
    EXPECT_EQ(status.at("user").at("logged_in"), true);
    EXPECT_EQ(status.at("open_tasks"), 1);
  }
  auto dropped = runIn(dataDir_, {"--server", "http://127.0.0.1:1", "--yes", "logout"});
  EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
  EXPECT_NE(dropped.err.find("-> Log out"), std::string::npos) << dropped.err;
  auto status = json({"status"});
  EXPECT_EQ(status.at("user").at("registered"), false);
  // The unsent task went with the account, the loss that --yes agreed to.
  EXPECT_EQ(status.at("open_tasks"), 0);
}

TEST_F(QuilloAccountCommandsTest, AListIsSharedAcceptedAndUnsharedBetweenTwoFolders) {
  signUpAnn(dataDir_);
  signUpBob(other_);
  const std::string list = made({"list", "add", "Holiday"});
  made({"add", "Book the ferry", "--list", list});
  // Never synced: the share syncs it first.
  auto share = jsonOn(dataDir_, {"share", list, "bob@example.com"});
  EXPECT_EQ(share.at("synced_first"), true);
  const std::string id = text(share, "id");
  EXPECT_EQ(id.substr(0, 1), "s");
  EXPECT_EQ(share.at("recipient"), "bob@example.com");
  EXPECT_EQ(share.at("state"), "waiting");
  EXPECT_NE(okOn(dataDir_, {"shares", list}).find("bob@example.com  waiting"), std::string::npos);

  // Bob's folder learns of the invitation through a sync; sharing changed just Ann's folder and
  // the service.
  okOn(other_, {"sync"});
  auto invitations = jsonOn(other_, {"shares"});
  ASSERT_EQ(invitations.as_array().size(), 1u);
  const auto& invitation = invitations.as_array()[0];
  EXPECT_EQ(invitation.at("sender"), "ann@example.com");
  EXPECT_EQ(invitation.at("mine"), false);
  EXPECT_EQ(invitation.at("state"), "waiting");
  // Until Bob accepts, the invitation names no list on his side.
  EXPECT_TRUE(invitation.at("list").is_null());
  // Taken from Bob's own listing, so the test does not rely on both folders using the same id for
  // the invitation.
  const std::string bobsID = text(invitation, "id");

  // Only the person invited accepts.
  auto own = on(dataDir_, {"accept", id});
  EXPECT_EQ(own.exitCode, 1);
  EXPECT_EQ(own.err,
            "quillo: " + id + " is an invitation you sent: the person invited accepts it\n");

  auto accepted = jsonOn(other_, {"accept", bobsID});
  EXPECT_EQ(accepted.at("state"), "accepted");
  EXPECT_EQ(accepted.at("list_title"), "Holiday");
  EXPECT_TRUE(listTitles(other_).count("Holiday"));
  // The service takes changes of a list from its owner only: asked of Bob, they are refused at
  // once rather than refused at every sync.
  const std::string bobsList = text(accepted, "list");
  // The element types are spelled out because a loop over nested braces cannot deduce them.
  // change[1] is the verb and is reused in the expected message, as in "only its owner can rename
  // it".
  for (std::vector<std::string> change :
       {std::vector<std::string>{"list", "rename", bobsList, "Mine now"},
        std::vector<std::string>{"list", "move", bobsList, "--top"}}) {
    auto refused = on(other_, change);
    EXPECT_EQ(refused.exitCode, 1) << change[1];
    EXPECT_EQ(refused.err, "quillo: list " + bobsList + " is shared with you by Ann: only its " +
                               "owner can " + change[1] + " it\n");
  }
  // Ann's folder sees the acceptance after a sync of its own, as Bob's saw the invitation.
  okOn(dataDir_, {"sync"});
  const auto mine = jsonOn(dataDir_, {"shares"});
  ASSERT_EQ(mine.as_array().size(), 1u);
  EXPECT_EQ(mine.as_array()[0].at("state"), "accepted");

  auto ended = jsonOn(dataDir_, {"unshare", id});
  EXPECT_EQ(ended.at("state"), "deleted");
  EXPECT_TRUE(jsonOn(dataDir_, {"shares"}).as_array().empty());
  okOn(other_, {"sync"});
  EXPECT_FALSE(listTitles(other_).count("Holiday"));
  // Ending the share takes the list from Bob alone; the owner keeps it.
  EXPECT_TRUE(listTitles(dataDir_).count("Holiday"));
}

TEST_F(QuilloAccountCommandsTest, TheProfileNameChangesOnTheService) {
  signUpAnn(dataDir_);
  auto changed = jsonOn(dataDir_, {"profile", "name", "Ann Smith"});
  EXPECT_EQ(changed.at("value"), "Ann Smith");
  EXPECT_EQ(jsonOn(dataDir_, {"status"}).at("user").at("name"), "Ann Smith");
  // A folder that never saw the change gets the new name at login, so it was stored on the service
  // and not just in Ann's folder.
  okOn(other_, {"login", "ann@example.com", "--password-stdin"}, kAnnPassword + "\n");
  EXPECT_EQ(jsonOn(other_, {"status"}).at("user").at("name"), "Ann Smith");
}

TEST_F(QuilloAccountCommandsTest, CommandsOfAnAccountRefuseWithoutOne) {
  // The ids l1 and s1 belong to nothing made here. The missing account must be noticed before they
  // are looked up, or the error would be about the id instead.
  const std::vector<std::vector<std::string>> commands = {{"share", "l1", "bob@example.com"},
                                                          {"accept", "s1"},
                                                          {"unshare", "s1"},
                                                          {"profile", "name", "Ann"},
                                                          {"profile", "password"},
                                                          {"delete-account", "--password-stdin"},
                                                          {"logout"}};
  for (const auto& command : commands) {
    // Each command gets a line of input, so that delete-account has a password to read and cannot
    // fail for want of one.
    auto refused = on(dataDir_, command, std::string("unused\n"));
    EXPECT_EQ(refused.exitCode, 1) << command[0];
    EXPECT_EQ(refused.out, "") << command[0];
    EXPECT_NE(refused.err.find("unregistered"), std::string::npos) << refused.err;
  }
}

}  // namespace
