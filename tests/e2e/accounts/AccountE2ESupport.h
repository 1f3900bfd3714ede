// What the account tests with devices as processes share: one substitute service in the test
// process, reached through the recording proxy (which remembers the sessions' tokens), and
// devices that are data folders of their own worked on by quillo alone, as a user on two
// computers would.
//
// Every run's standard output and standard error is kept in one transcript for the test, so
// that the secrets test can look through everything a device ever printed.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "ChildProcess.h"
#include "ProcessE2ETest.h"

namespace e2e {

// All that every quillo run of a test printed, in order.
struct Transcript {
  std::string text;
};

// One device: a data folder of its own, on which quillo runs with the device's --server.
class AccountDevice : public QuilloCommands {
 public:
  AccountDevice(std::filesystem::path folder, std::map<std::string, std::string> environment,
                std::string server, std::shared_ptr<Transcript> transcript)
      : folder_(std::move(folder)),
        environment_(std::move(environment)),
        server_(std::move(server)),
        transcript_(std::move(transcript)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // The --server of the following runs (the folder keeps the last one given).
  void setServer(std::string url) { server_ = std::move(url); }
  // The program of the following runs: quillo, or a build of it that logs more.
  void setProgram(std::string program) { program_ = std::move(program); }

  // quillo --data-dir <folder> --server <server> <arguments>.
  quillo::ChildResult quillo(std::vector<std::string> arguments,
                             std::optional<std::string> input = std::nullopt) const override {
    arguments.insert(arguments.begin(), {"--data-dir", folder_.string(), "--server", server_});
    quillo::ChildOptions options;
    options.environment = environment_;
    options.input = std::move(input);
    auto result = quillo::runChild(program_, arguments, options);
    EXPECT_TRUE(result) << "quillo could not be started";
    auto done = result.value_or(quillo::ChildResult{});
    transcript_->text += done.out;
    transcript_->text += done.err;
    return done;
  }
  // A new list holding one new task; the list's id.
  std::string listWithTask(const std::string& listTitle, const std::string& taskTitle) const {
    const std::string list = made({"list", "add", listTitle});
    made({"add", taskTitle, "--list", list});
    return list;
  }

  // The account commands, the password on standard input.
  void signUp(const std::string& email, const std::string& name,
              const std::string& password) const {
    ok({"signup", email, name, "--password-stdin"}, password + "\n");
  }
  void logIn(const std::string& email, const std::string& password) const {
    ok({"login", email, "--password-stdin"}, password + "\n");
  }
  void sync() const { ok({"sync"}); }

  json::value status() const { return json({"status"}); }
  // Edits still to be sent, of every kind.
  int64_t unsynced() const {
    auto s = status();
    return s.at("unsynced_tasks").to_number<int64_t>() +
           s.at("unsynced_other_records").to_number<int64_t>();
  }

  // The lists (the inbox left out), by title; a title held twice fails the test.
  std::map<std::string, json::object> listsByTitle() const {
    std::map<std::string, json::object> byTitle;
    const json::value lists = json({"lists"});
    for (const auto& list : lists.as_array()) {
      if (member(list, "id") == "inbox") continue;
      EXPECT_TRUE(byTitle.emplace(member(list, "title"), list.as_object()).second)
          << "two lists titled " << member(list, "title") << " in " << folder_;
    }
    return byTitle;
  }
  // The id of the list with that title ("" when there is none).
  std::string listID(const std::string& title) const {
    auto lists = listsByTitle();
    auto found = lists.find(title);
    return found == lists.end() ? "" : member(found->second, "id");
  }
  // Every live task, open and done, by title.
  std::map<std::string, json::object> tasksByTitle() const {
    std::map<std::string, json::object> byTitle;
    for (const auto* smart : {"", "done"}) {
      std::vector<std::string> arguments{"tasks"};
      if (*smart) arguments.insert(arguments.end(), {"--smart", smart});
      const json::value tasks = json(arguments);
      for (const auto& task : tasks.as_array()) byTitle[member(task, "title")] = task.as_object();
    }
    return byTitle;
  }
  // The id of a task's list, "inbox" for the inbox.
  static std::string listOf(const json::object& task) {
    const std::string list = member(task, "list");
    return list == "null" ? "inbox" : list;
  }
  // The titles of the list's tasks, open and done ("inbox": of the inbox).
  std::set<std::string> taskTitlesOfList(const std::string& listID) const {
    std::set<std::string> titles;
    for (const auto& [title, task] : tasksByTitle())
      if (listOf(task) == listID) titles.insert(title);
    return titles;
  }
  // What the user sees: every list's title with its tasks' titles and done marks.
  std::string picture() const {
    std::map<std::string, std::string> listTitles{{"inbox", "Inbox"}};
    for (const auto& [title, list] : listsByTitle()) listTitles[member(list, "id")] = title;
    std::map<std::string, std::set<std::string>> shown;
    for (const auto& [title, list] : listsByTitle()) shown[title];
    for (const auto& [title, task] : tasksByTitle())
      shown[listTitles[listOf(task)]].insert(title +
                                             (member(task, "done") == "true" ? " (done)" : ""));
    std::string text;
    for (const auto& [list, tasks] : shown) {
      text += list + ":";
      for (const auto& t : tasks) text += " [" + t + "]";
      text += "\n";
    }
    return text;
  }

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::string> environment_;
  std::string server_;
  std::shared_ptr<Transcript> transcript_;
  std::string program_ = QUILLO_PROGRAM;
};

// A loopback port on which nothing answers: bound and never listened on, so a connection is
// refused at once, for as long as the object lives.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback port could be held";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One devserver for the test, the recording proxy in front of it, and devices in a private
// temporary folder.
class AccountE2ETest : public ProcessE2ETest {
 protected:
  AccountE2ETest() : ProcessE2ETest("/tmp/quillo-accounts-XXXXXX") {}

  // A device with a folder of its own under the test's folder, talking to the service through
  // the proxy.
  AccountDevice device(const std::string& name) const {
    return AccountDevice(root_ / name, deviceEnvironment(), proxy_->url(), transcript_);
  }

  // The account's token from a login of the test's own.
  std::string serviceToken(const std::string& email, const std::string& password) {
    return client_->logIn(email, password);
  }
  // The titles of the account's records at the service ("me/lists", "me/tasks").
  std::multiset<std::string> serviceTitles(const std::string& token, const std::string& path) {
    std::multiset<std::string> titles;
    for (const auto& [id, record] : client_->collection(token, path))
      if (record.if_contains("deleted_at") == nullptr || record.at("deleted_at").is_null())
        titles.insert(member(record, "title"));
    return titles;
  }

  // Syncs the devices in turn until a whole round changes nothing any of them shows and none
  // holds an edit still to be sent. At most `rounds` rounds.
  void syncUntilQuiet(const std::vector<const AccountDevice*>& devices, int rounds = 5) {
    std::vector<std::string> before;
    for (const auto* d : devices) before.push_back(d->picture());
    for (int round = 0; round < rounds; ++round) {
      for (const auto* d : devices) d->sync();
      std::vector<std::string> after;
      bool sent = true;
      for (const auto* d : devices) {
        after.push_back(d->picture());
        sent = sent && d->unsynced() == 0;
      }
      if (sent && after == before && round > 0) return;
      before = std::move(after);
    }
    ADD_FAILURE() << "the devices did not settle within " << rounds << " rounds of syncs";
  }

  std::shared_ptr<Transcript> transcript_ = std::make_shared<Transcript>();
};

}  // namespace e2e
