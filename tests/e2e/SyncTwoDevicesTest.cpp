// Two devices of one account, each its own data folder worked on by its own processes, syncing
// with quillo against the substitute service: offline edits on both converge, subtasks follow
// their parents, a large push goes in slices of 50, a refused update keeps its edits, and a
// batch the service never took loses nothing.
#include "SyncE2ESupport.h"

namespace e2e {
namespace {

class SyncTwoDevicesTest : public SyncE2ETest {
 protected:
  // The remote id of the record with that short id on `d`.
  static std::string remoteOf(const Device& d, const std::string& shortID) {
    auto dump = d.dump();
    for (const char* kind : {"tasks", "lists"})
      for (const auto& item : dump.at(kind).as_array())
        if (member(item, "id") == shortID) return member(item, "remote_id");
    ADD_FAILURE() << "no " << shortID << " on " << d.folder();
    return "";
  }
  // The short id on `d` of the list with that remote id.
  static std::string listID(const Device& d, const std::string& remoteID) {
    const auto dump = d.dump();
    for (const auto& item : dump.at("lists").as_array())
      if (member(item, "remote_id") == remoteID) return member(item, "id");
    ADD_FAILURE() << "no list " << remoteID << " on " << d.folder();
    return "";
  }
  static std::vector<std::string> ids(const json::value& tasks) {
    std::vector<std::string> out;
    for (const auto& task : tasks.as_array()) out.push_back(member(task, "id"));
    return out;
  }
  // A device of the account `email` (made by the first one), synced once.
  Device signedUp(const std::string& name, const std::string& email) {
    Device d = device(name);
    d.signUp(proxy_->url(), email);
    d.ok({"sync"});
    return d;
  }
  Device loggedIn(const std::string& name, const std::string& email) {
    Device d = device(name);
    d.logIn(proxy_->url(), email);
    d.ok({"sync"});
    return d;
  }
  std::map<std::string, json::object> serviceTasks(const std::string& email) {
    return client_->collection(client_->logIn(email), "me/tasks");
  }
  static std::string titled(const std::map<std::string, json::object>& tasks,
                            const std::string& title) {
    for (const auto& [id, task] : tasks)
      if (member(task, "title") == title) return id;
    return "";
  }
};

TEST_F(SyncTwoDevicesTest, OfflineEditsOnBothDevicesConverge) {
  const std::string email = "converge@example.com";
  Device a = signedUp("a", email);
  const std::string home = a.made({"list", "add", "Home"});
  const std::string paint = a.made({"add", "Paint the door", "--list", home});
  const std::string call = a.made({"add", "Call Ann"});
  const std::string milk = a.made({"add", "Buy milk", "--list", home});
  const std::string oat = a.made({"add", "Oat", "--parent", milk});
  const std::string old = a.made({"add", "Old task", "--list", home});
  const std::string both = a.made({"add", "Edited on both"});
  a.ok({"sync"});
  Device b = loggedIn("b", email);
  ASSERT_EQ(b.tasksByRemoteID().size(), 6u);
  auto onB = [&](const std::string& aID) { return b.taskID(remoteOf(a, aID)); };
  const std::string bPaint = onB(paint), bCall = onB(call), bMilk = onB(milk), bOat = onB(oat),
                    bBoth = onB(both);
  const std::string bHome = listID(b, remoteOf(a, home));

  // Offline on A.
  a.ok({"edit", paint, "--title", "Paint the front door"});
  a.ok({"done", call});
  a.ok({"add", "New on A", "--list", home});
  a.ok({"delete", old});
  a.ok({"star", milk});
  a.ok({"edit", both, "--title", "Both: A"});
  a.ok({"settings", "inbox_name", "Post"});
  // Offline on B.
  b.ok({"edit", bPaint, "--note", "white, two coats"});
  b.ok({"edit", bCall, "--title", "Call Ann back"});
  b.ok({"add", "New on B"});
  b.ok({"list", "rename", bHome, "Home and garden"});
  b.ok({"move", bMilk, "--top"});
  b.ok({"delete", bOat});
  b.ok({"edit", bBoth, "--title", "Both: B"});
  b.ok({"settings", "new_task_location", "top"});

  a.ok({"sync"});
  b.ok({"sync"});
  a.ok({"sync"});

  const std::string token = client_->logIn(email);
  expectEqualToService(a, token);
  expectEqualToService(b, token);
  // No edit of either side was lost on the way; where both changed one value, the later sync
  // wins.
  auto tasks = client_->collection(token, "me/tasks");
  const std::string paintID = titled(tasks, "Paint the front door");
  ASSERT_FALSE(paintID.empty());
  EXPECT_EQ(member(tasks[paintID], "note"), "white, two coats");
  const std::string callID = titled(tasks, "Call Ann back");
  ASSERT_FALSE(callID.empty());
  EXPECT_FALSE(tasks[callID].at("completed_at").is_null());
  EXPECT_FALSE(titled(tasks, "New on A").empty());
  EXPECT_FALSE(titled(tasks, "New on B").empty());
  EXPECT_TRUE(titled(tasks, "Old task").empty());
  EXPECT_TRUE(titled(tasks, "Oat").empty());
  EXPECT_FALSE(titled(tasks, "Both: B").empty());
  EXPECT_EQ(member(tasks[titled(tasks, "Buy milk")], "starred"), "true");
  EXPECT_EQ(tasks.size(), 6u);
  auto lists = client_->collection(token, "me/lists");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(member(lists.begin()->second, "title"), "Home and garden");
  // Settings changed on either side reach the other.
  for (const Device* d : {&a, &b}) {
    auto settings = d->json({"settings"});
    EXPECT_EQ(member(settings, "inbox_name"), "Post");
    EXPECT_EQ(member(settings, "new_task_location"), "top");
  }
  // B's move shows on A in the same order.
  EXPECT_EQ(ids(a.json({"tasks", "--list", home})).front(), milk);
}

TEST_F(SyncTwoDevicesTest, SubtasksGoAfterTheirParentsAcrossSlices) {
  const std::string email = "subtasks@example.com";
  Device a = signedUp("a", email);
  std::string titles;
  for (int i = 1; i <= 55; ++i) titles += "Parent " + std::to_string(i) + "\n";
  auto parents = ids(a.json({"add", "--stdin"}, titles));
  ASSERT_EQ(parents.size(), 55u);
  // Subtasks of the first parent (sent in the first slice) and of the last ones (in the
  // second), and a subtask of a subtask.
  const std::string firstChild = a.made({"add", "Child of 1", "--parent", parents[0]});
  a.made({"add", "Grandchild of 1", "--parent", firstChild});
  for (int i = 52; i <= 55; ++i)
    a.made(
        {"add", "Child of " + std::to_string(i), "--parent", parents[static_cast<size_t>(i - 1)]});
  proxy_->clear();
  a.ok({"push"});
  EXPECT_EQ(proxy_->batchSizes(), (std::vector<size_t>{50, 11}));

  auto tasks = serviceTasks(email);
  ASSERT_EQ(tasks.size(), 61u);
  auto parentOf = [&](const std::string& title) {
    return member(tasks[titled(tasks, title)], "parent_id");
  };
  EXPECT_EQ(parentOf("Child of 1"), titled(tasks, "Parent 1"));
  EXPECT_EQ(parentOf("Grandchild of 1"), titled(tasks, "Child of 1"));
  for (int i = 52; i <= 55; ++i)
    EXPECT_EQ(parentOf("Child of " + std::to_string(i)),
              titled(tasks, "Parent " + std::to_string(i)));
  EXPECT_EQ(parentOf("Parent 7"), "null");

  a.ok({"sync"});
  Device b = loggedIn("b", email);
  expectEqualToService(a, client_->logIn(email));
  expectEqualToService(b, client_->logIn(email));
  const std::string bFirst = b.taskID(titled(tasks, "Parent 1"));
  auto subtasks = b.json({"tasks", "--subtasks", bFirst});
  ASSERT_EQ(subtasks.as_array().size(), 1u);
  EXPECT_EQ(member(subtasks.as_array()[0], "title"), "Child of 1");
}

TEST_F(SyncTwoDevicesTest, AHundredAndTwentyEditsArePushedAsFiftyFiftyAndTwenty) {
  const std::string email = "slices@example.com";
  Device a = signedUp("a", email);
  std::string titles;
  for (int i = 1; i <= 120; ++i) titles += "Task " + std::to_string(i) + "\n";
  a.json({"add", "--stdin"}, titles);
  EXPECT_EQ(a.json({"status"}).at("unsynced_tasks").to_number<int64_t>(), 120);
  proxy_->clear();
  auto pushed = a.json({"push"});
  EXPECT_EQ(pushed.at("operations").to_number<int64_t>(), 120);
  EXPECT_EQ(pushed.at("slices").to_number<int64_t>(), 3);
  EXPECT_EQ(pushed.at("unsynced_tasks").to_number<int64_t>(), 0);
  EXPECT_EQ(proxy_->batchSizes(), (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(serviceTasks(email).size(), 120u);
  // A push reads nothing: a second one has nothing to send.
  proxy_->clear();
  EXPECT_EQ(a.ok({"push"}), "nothing to push\n");
  EXPECT_TRUE(proxy_->batchSizes().empty());
  expectEqualToService(a, client_->logIn(email));
}

TEST_F(SyncTwoDevicesTest, AFailedFirstSliceAnswersOnceAndTheOtherSlicesStillLand) {
  const std::string email = "firstslice@example.com";
  Device a = signedUp("a", email);
  std::string titles;
  for (int i = 1; i <= 120; ++i) titles += "Task " + std::to_string(i) + "\n";
  a.json({"add", "--stdin"}, titles);
  proxy_->clear();
  proxy_->failNextBatches(1);
  auto failed = a.quillo({"push"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("quillo: the push failed"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.out, "");
  // The later slices were sent and their answers applied before quillo ended; the first
  // slice's tasks wait for the next push.
  EXPECT_EQ(proxy_->batchSizes(), (std::vector<size_t>{50, 20}));
  EXPECT_EQ(serviceTasks(email).size(), 70u);
  EXPECT_EQ(a.json({"status"}).at("unsynced_tasks").to_number<int64_t>(), 50);

  auto pushed = a.json({"push"});
  EXPECT_EQ(pushed.at("operations").to_number<int64_t>(), 50);
  EXPECT_EQ(serviceTasks(email).size(), 120u);
  expectEqualToService(a, client_->logIn(email));
}

TEST_F(SyncTwoDevicesTest, ARefusedUpdateKeepsItsEditsAndSendsThemAgain) {
  const std::string email = "refused@example.com";
  Device a = signedUp("a", email);
  const std::string task = a.made({"add", "Short title"});
  a.ok({"sync"});
  const std::string remoteID = remoteOf(a, task);
  // The service refuses a title of more than 100,000 characters (422): the whole update is
  // refused, the note that went with it too.
  const std::string tooLong(100001, 'x');
  a.ok({"edit", task, "--title", tooLong, "--note", "keep me"});
  a.ok({"sync"});
  auto service = serviceTasks(email)[remoteID];
  EXPECT_EQ(member(service, "title"), "Short title");
  EXPECT_NE(member(service, "note"), "keep me");
  auto local = a.tasksByRemoteID()[remoteID];
  EXPECT_EQ(member(local, "title"), tooLong);
  EXPECT_EQ(member(local, "note"), "keep me");
  EXPECT_EQ(a.json({"status"}).at("unsynced_tasks").to_number<int64_t>(), 1);

  // Once the title is one the service takes, every edit of the refused update goes with it.
  a.ok({"edit", task, "--title", "Fixed title"});
  a.ok({"sync"});
  service = serviceTasks(email)[remoteID];
  EXPECT_EQ(member(service, "title"), "Fixed title");
  EXPECT_EQ(member(service, "note"), "keep me");
  expectEqualToService(a, client_->logIn(email));
}

TEST_F(SyncTwoDevicesTest, ABatchTheServiceNeverTookLosesNothingAndGoesWithTheNextSync) {
  const std::string email = "down@example.com";
  Device a = signedUp("a", email);
  const std::string home = a.made({"list", "add", "Home"});
  const std::string gone = a.made({"add", "Delete me", "--list", home});
  const std::string kept = a.made({"add", "Edit me", "--list", home});
  a.ok({"sync"});
  const std::string goneID = remoteOf(a, gone);

  a.ok({"delete", gone});
  a.ok({"edit", kept, "--title", "Edited while down", "--note", "a note"});
  a.ok({"done", kept});
  a.made({"add", "Made while down", "--list", home});
  a.made({"add", "Child while down", "--parent", kept});
  a.made({"list", "add", "List while down"});
  const auto beforeDump = a.dump();
  const std::string before = json::serialize(beforeDump.at("tasks"));

  devserver::FaultSettings down;
  down.failRate = 1.0;
  server_->setFaults(down);
  auto failed = a.quillo({"sync"});
  EXPECT_EQ(failed.exitCode, 1) << failed.out;
  EXPECT_NE(failed.err.find("quillo: the sync failed"), std::string::npos) << failed.err;
  // Every edit is still here and still to be sent; the deleted task waits for its DELETE.
  auto dump = a.dump();
  EXPECT_EQ(dump.at("pending_deletions").to_number<int64_t>(), 1);
  EXPECT_EQ(dump.at("unsynced_tasks"), beforeDump.at("unsynced_tasks"));
  auto local = a.tasksByRemoteID();
  EXPECT_EQ(member(local[remoteOf(a, kept)], "title"), "Edited while down");
  EXPECT_EQ(member(local[remoteOf(a, kept)], "note"), "a note");
  EXPECT_EQ(json::serialize(dump.at("tasks")), before);

  server_->setFaults({});
  a.ok({"sync"});
  auto tasks = serviceTasks(email);
  EXPECT_EQ(tasks.count(goneID), 0u);
  EXPECT_EQ(tasks.size(), 3u);
  const std::string editedID = titled(tasks, "Edited while down");
  ASSERT_FALSE(editedID.empty());
  EXPECT_EQ(member(tasks[editedID], "note"), "a note");
  EXPECT_FALSE(tasks[editedID].at("completed_at").is_null());
  EXPECT_EQ(member(tasks[titled(tasks, "Child while down")], "parent_id"), editedID);
  expectEqualToService(a, client_->logIn(email));
  EXPECT_EQ(client_->collection(client_->logIn(email), "me/lists").size(), 2u);
}

// An owner's list with two tasks, shared with the recipient's account and accepted there.
struct SharedList {
  std::string listID, shareID, ownerToken;
};

class SyncSharedListTest : public SyncTwoDevicesTest {
 protected:
  SharedList shareAList(Device& owner) {
    const std::string list = owner.made({"list", "add", "Shared groceries"});
    owner.made({"add", "Milk", "--list", list});
    owner.made({"add", "Eggs", "--list", list});
    owner.ok({"sync"});
    SharedList shared;
    shared.listID = remoteOf(owner, list);
    // Shared and accepted through the service's own calls (the terminal program has no share
    // commands yet).
    shared.ownerToken = client_->logIn("owner@example.com");
    auto share = client_->call("POST", shared.listID + "/shares", shared.ownerToken,
                               json::object{{"recipient", {{"email", "recipient@example.com"}}}});
    EXPECT_EQ(share.status, 201) << json::serialize(share.body);
    shared.shareID = member(share.body, "id");
    auto accepted = client_->call("PUT", shared.shareID, client_->logIn("recipient@example.com"),
                                  json::object{{"accepted_at", "2024-01-01T00:00:00Z"}});
    EXPECT_EQ(accepted.status, 200) << json::serialize(accepted.body);
    return shared;
  }

  // The titles of the tasks the device holds in the list.
  static std::set<std::string> tasksOfList(const json::value& dump, const std::string& listID) {
    std::set<std::string> titles;
    for (const auto& [id, task] : Device::byRemoteID(dump, "tasks"))
      if (member(task, "list") == listID) titles.insert(member(task, "title"));
    return titles;
  }
};

TEST_F(SyncSharedListTest, AListSharedWithUsArrivesOnAcceptanceAndGoesWithItsShare) {
  Device owner = signedUp("owner", "owner@example.com");
  Device recipient = signedUp("recipient", "recipient@example.com");
  SharedList shared = shareAList(owner);

  // One sync brings the share, and the run it asks for by itself brings the list.
  recipient.ok({"sync"});
  auto dump = recipient.dump();
  auto lists = Device::byRemoteID(dump, "lists");
  ASSERT_EQ(lists.count(shared.listID), 1u) << json::serialize(dump);
  EXPECT_EQ(member(lists[shared.listID], "title"), "Shared groceries");
  EXPECT_EQ(tasksOfList(dump, shared.listID), (std::set<std::string>{"Milk", "Eggs"}));

  auto unshared = client_->call("DELETE", shared.shareID, shared.ownerToken);
  ASSERT_EQ(unshared.status, 200) << json::serialize(unshared.body);
  recipient.ok({"sync"});
  dump = recipient.dump();
  EXPECT_EQ(Device::byRemoteID(dump, "lists").count(shared.listID), 0u) << json::serialize(dump);
  EXPECT_TRUE(dump.at("tasks").as_array().empty()) << json::serialize(dump);
  // The owner keeps the list.
  owner.ok({"sync"});
  EXPECT_EQ(Device::byRemoteID(owner.dump(), "lists").count(shared.listID), 1u);
}

TEST_F(SyncSharedListTest, AFailedReadOfASharedListIsAskedForAgainByTheNextSync) {
  Device owner = signedUp("owner", "owner@example.com");
  Device recipient = signedUp("recipient", "recipient@example.com");
  SharedList shared = shareAList(owner);

  // The first batch brings the share; the one with the list's reads fails.
  proxy_->failNextBatches(1, 1);
  auto failed = recipient.quillo({"sync"});
  EXPECT_EQ(failed.exitCode, 1) << failed.out;
  // The list's own reads were not done, and the share is not left waiting for them as if they
  // were still on the way.
  auto dump = recipient.dump();
  auto lists = Device::byRemoteID(dump, "lists");
  ASSERT_EQ(lists.count(shared.listID), 1u) << json::serialize(dump);
  EXPECT_EQ(member(lists[shared.listID], "has_synced_tasks"), "false");
  ASSERT_EQ(dump.at("shares").as_array().size(), 1u);
  EXPECT_NE(member(dump.at("shares").as_array()[0], "sync_state"), "1") << "stuck Syncing";

  recipient.ok({"sync"});
  dump = recipient.dump();
  lists = Device::byRemoteID(dump, "lists");
  EXPECT_EQ(member(lists[shared.listID], "has_synced_tasks"), "true");
  EXPECT_EQ(member(lists[shared.listID], "has_synced_shares"), "true");
  ASSERT_EQ(Device::byRemoteID(dump, "lists").count(shared.listID), 1u) << json::serialize(dump);
  EXPECT_EQ(tasksOfList(dump, shared.listID), (std::set<std::string>{"Milk", "Eggs"}));
}

TEST_F(SyncTwoDevicesTest, ASyncTellsItsOutcomeInOneLineAndOnATerminalItsProgress) {
  Device a = signedUp("a", "progress@example.com");
  std::string titles;
  for (int i = 1; i <= 60; ++i) titles += "Task " + std::to_string(i) + "\n";
  a.json({"add", "--stdin"}, titles);
  auto plain = a.quillo({"push"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, "pushed: 2 slices sent, 60 records applied\n");
  // The engine has nothing to say about a sync that went well.
  EXPECT_EQ(plain.err, "");

  a.ok({"edit", a.json({"tasks"}).as_array()[0].at("id").as_string().c_str(), "--title", "x"});
  auto shown = a.quilloOnTerminal({"sync"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("\r\033[Ksyncing: "), std::string::npos) << shown.out;
  const std::string last = "\r\033[Ksynced: 1 slice sent, ";
  EXPECT_NE(shown.out.find(last), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.substr(shown.out.size() - 2), "\r\n") << shown.out;
}

TEST_F(SyncTwoDevicesTest, ASessionTheServiceEndedKeepsTheEditsAndAsksForALogin) {
  const std::string email = "ended@example.com";
  Device a = signedUp("a", email);
  a.made({"add", "Written before the end"});
  // A password change elsewhere ends every other session of the account.
  const std::string other = client_->logIn(email);
  auto changed = client_->call("PUT", "me", other,
                               json::object{{"password", "another-password"},
                                            {"password_confirmation", "another-password"},
                                            {"auth", kPassword}});
  ASSERT_EQ(changed.status, 200) << json::serialize(changed.body);

  auto ended = a.quillo({"--no", "sync"});
  EXPECT_EQ(ended.exitCode, 1) << ended.out;
  EXPECT_NE(ended.err.find("quillo: the sync failed"), std::string::npos) << ended.err;
  auto status = a.json({"status"});
  EXPECT_EQ(status.at("user").at("logged_in"), false);
  EXPECT_EQ(status.at("unsynced_tasks").to_number<int64_t>(), 1);
  auto refused = a.quillo({"sync"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("logged out"), std::string::npos) << refused.err;
  EXPECT_TRUE(client_->collection(other, "me/tasks").empty());
}

TEST_F(SyncTwoDevicesTest, ASyncNeedsAnAccount) {
  Device offline = device("offline");
  offline.made({"add", "Only here"});
  auto refused = offline.quillo({"sync"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("a sync needs an account"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  auto pushRefused = offline.quillo({"push"});
  EXPECT_EQ(pushRefused.exitCode, 1);
  EXPECT_NE(pushRefused.err.find("a sync needs an account"), std::string::npos);
  EXPECT_TRUE(proxy_->batchSizes().empty());
}

}  // namespace
}  // namespace e2e
