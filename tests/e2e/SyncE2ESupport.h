// What the sync tests with devices as processes share: the substitute service in the test
// process, reached directly or through the recording proxy, and devices.
//
// A device is a data folder of its own that child processes work on, as two computers would:
// quillo for the edits and the syncs, e2e_sync_device for the account (signed up or logged in
// the way a login stores it) and for dumps with the records' remote identifiers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "ChildProcess.h"
#include "ProcessE2ETest.h"

namespace e2e {

// One device: a data folder of its own, on which quillo and e2e_sync_device run.
class Device : public QuilloCommands {
 public:
  Device(std::filesystem::path folder, std::map<std::string, std::string> environment)
      : folder_(std::move(folder)), environment_(std::move(environment)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // quillo --data-dir <folder> <arguments>, as a user runs it.
  quillo::ChildResult quillo(std::vector<std::string> arguments,
                             std::optional<std::string> input = std::nullopt) const override {
    arguments.insert(arguments.begin(), {"--data-dir", folder_.string()});
    return run(QUILLO_PROGRAM, std::move(arguments), std::move(input));
  }
  // quillo with its standard output on a terminal of its own.
  quillo::ChildResult quilloOnTerminal(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--data-dir", folder_.string()});
    quillo::ChildOptions options;
    options.environment = environment_;
    options.standardOutputIsTerminal = true;
    auto result = quillo::runChild(QUILLO_PROGRAM, arguments, options);
    EXPECT_TRUE(result) << "quillo could not be started";
    return result.value_or(quillo::ChildResult{});
  }
  // e2e_sync_device --data-dir <folder> <arguments>.
  quillo::ChildResult device(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--data-dir", folder_.string()});
    return run(SYNC_DEVICE_PROGRAM, std::move(arguments), std::nullopt);
  }
  json::value deviceJSON(std::vector<std::string> arguments) const {
    auto result = device(arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments[0] << "\n" << result.err;
    return parseDocument(result.out);
  }
  void signUp(const std::string& server, const std::string& email) const {
    deviceJSON({"--server", server, "signup", email, kPassword, "Device user"});
  }
  void logIn(const std::string& server, const std::string& email) const {
    deviceJSON({"--server", server, "login", email, kPassword});
  }
  json::value dump() const { return deviceJSON({"dump"}); }

  // The live tasks of the dump, by remote id.
  std::map<std::string, json::object> tasksByRemoteID() const {
    return byRemoteID(dump(), "tasks");
  }
  static std::map<std::string, json::object> byRemoteID(const json::value& dump, const char* kind) {
    std::map<std::string, json::object> out;
    for (const auto& item : dump.at(kind).as_array())
      out[member(item, "remote_id")] = item.as_object();
    return out;
  }
  // The short id on this device of the task with that remote id ("" when there is none).
  std::string taskID(const std::string& remoteID) const {
    auto tasks = tasksByRemoteID();
    auto found = tasks.find(remoteID);
    return found == tasks.end() ? "" : member(found->second, "id");
  }

 private:
  quillo::ChildResult run(const std::string& program, std::vector<std::string> arguments,
                          std::optional<std::string> input) const {
    quillo::ChildOptions options;
    options.environment = environment_;
    options.input = std::move(input);
    auto result = quillo::runChild(program, arguments, options);
    EXPECT_TRUE(result) << program << " could not be started";
    return result.value_or(quillo::ChildResult{});
  }

  std::filesystem::path folder_;
  std::map<std::string, std::string> environment_;
};

// One devserver for the test, reached directly or through the recording proxy, and devices
// in a private temporary folder.
class SyncE2ETest : public ProcessE2ETest {
 protected:
  SyncE2ETest() : ProcessE2ETest("/tmp/quillo-e2e-XXXXXX") {}

  // A device with a folder of its own.
  Device device(const std::string& name) const { return Device(root_ / name, deviceEnvironment()); }

  // Every live list and task of the device equals the service's copy, and nothing is left to
  // send: title, note, done, star, list, parent and position of each task, title of each list.
  void expectEqualToService(const Device& d, const std::string& token) {
    auto dump = d.dump();
    SCOPED_TRACE(d.folder().filename().string());
    EXPECT_EQ(dump.at("unsynced_tasks").to_number<int64_t>(), 0);
    EXPECT_EQ(dump.at("pending_deletions").to_number<int64_t>(), 0);
    EXPECT_EQ(d.json({"status"}).at("unsynced_other_records").to_number<int64_t>(), 0);
    auto serviceTasks = client_->collection(token, "me/tasks");
    auto localTasks = Device::byRemoteID(dump, "tasks");
    std::set<std::string> serviceIDs, localIDs;
    for (const auto& [id, t] : serviceTasks) serviceIDs.insert(id);
    for (const auto& [id, t] : localTasks) localIDs.insert(id);
    EXPECT_EQ(localIDs, serviceIDs);
    for (const auto& [id, service] : serviceTasks) {
      auto found = localTasks.find(id);
      if (found == localTasks.end()) continue;
      const json::object& local = found->second;
      SCOPED_TRACE("task " + id + " " + member(service, "title"));
      EXPECT_EQ(member(local, "title"), member(service, "title"));
      EXPECT_EQ(member(local, "note"), service.contains("note") ? member(service, "note") : "null");
      EXPECT_EQ(member(local, "completed") == "true",
                service.contains("completed_at") && !service.at("completed_at").is_null());
      EXPECT_EQ(member(local, "starred"), member(service, "starred"));
      EXPECT_EQ(member(local, "list"), member(service, "list_id"));
      EXPECT_EQ(member(local, "parent"), member(service, "parent_id"));
      if (service.contains("position") && !service.at("position").is_null()) {
        EXPECT_DOUBLE_EQ(local.at("position").to_number<double>(),
                         service.at("position").to_number<double>());
      }
    }
    auto serviceLists = client_->collection(token, "me/lists");
    auto localLists = Device::byRemoteID(dump, "lists");
    EXPECT_EQ(localLists.size(), serviceLists.size());
    for (const auto& [id, service] : serviceLists) {
      auto found = localLists.find(id);
      ASSERT_NE(found, localLists.end()) << "list " << id << " " << member(service, "title");
      EXPECT_EQ(member(found->second, "title"), member(service, "title"));
    }
  }
};

}  // namespace e2e
