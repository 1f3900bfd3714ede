// What the tracker's tests share: a private home for the tracker's files, a manual clock, a
// real collector on 127.0.0.1 and standard readers for what the tracker wrote.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fhmetrics/FHMetrics.h"

namespace fhmetrics_test {

namespace json = boost::json;

// A property list converted to JSON values, so the backlog and the posts compare alike.
inline json::value plistToJSON(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      json::value value = json::string(text ? text : "");
      std::free(text);
      return value;
    }
    case PLIST_UINT: {
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return static_cast<int64_t>(number);
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return number;
    }
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return flag != 0;
    }
    case PLIST_ARRAY: {
      json::array array;
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        array.push_back(plistToJSON(plist_array_get_item(node, i)));
      }
      return array;
    }
    case PLIST_DICT: {
      json::object object;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (uint32_t i = 0; i < plist_dict_get_size(node); ++i) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        object[key] = plistToJSON(item);
        std::free(key);
      }
      std::free(iterator);
      return object;
    }
    default:
      return "<no JSON form>";
  }
}

// The file at `path` read with libplist: nullopt when it is missing or no property list.
inline std::optional<json::value> readPropertyListFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  json::value value = plistToJSON(root);
  plist_free(root);
  return value;
}

// The files of the backlog in the order they are read: the first file (when there is one),
// then the numbered files of its ".d" folder.
inline std::vector<std::string> backlogFiles(const FHMetrics& metrics) {
  std::vector<std::string> files;
  const std::string first = metrics.backLogFileName();
  if (std::filesystem::exists(first)) files.push_back(first);
  std::vector<std::string> numbered;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(first + ".d", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 26 && name.compare(20, 6, ".plist") == 0)
      numbered.push_back(entry.path().string());
  }
  std::sort(numbered.begin(), numbered.end());
  files.insert(files.end(), numbered.begin(), numbered.end());
  return files;
}

// The backlog's events; empty when there is no file. A file that is no property list counts
// as empty; one that is not an array fails the test.
inline json::array readBacklog(const FHMetrics& metrics) {
  json::array events;
  for (const std::string& file : backlogFiles(metrics)) {
    std::optional<json::value> root = readPropertyListFile(file);
    if (!root) continue;
    EXPECT_TRUE(root->is_array()) << file << ": " << json::serialize(*root);
    if (!root->is_array()) continue;
    for (const json::value& event : root->as_array()) events.push_back(event);
  }
  return events;
}

// One request the collector received.
struct ReceivedPost {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
  std::optional<json::value> payload;  // nullopt when the body is no JSON
  int status = 0;                      // what the collector answered
};

// A real HTTP collector on 127.0.0.1 with a port of the system's choosing. Answers every
// request with the status `respond` picks (200 unless told otherwise).
class LoopbackCollector {
 public:
  using Responder = std::function<int(const ReceivedPost&)>;

  LoopbackCollector() {
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      ReceivedPost post;
      post.method = request.method;
      post.path = request.path;
      post.contentType = request.get_header_value("Content-Type");
      post.body = request.body;
      boost::system::error_code error;
      json::value parsed = json::parse(request.body, error);
      if (!error) post.payload = std::move(parsed);
      Responder respond;
      {
        std::unique_lock lock(mutex_);
        // A held collector keeps the request open until the test releases it.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        --waiting_;
        respond = respond_;
      }
      post.status = respond ? respond(post) : 200;
      response.status = post.status;
      if (post.status / 100 == 3) {
        std::lock_guard lock(mutex_);
        if (!location_.empty()) response.set_header("Location", location_);
      }
      if (post.status != 204) {
        response.set_content(post.status < 300 ? "{}" : "<html>error</html>",
                             post.status < 300 ? "application/json" : "text/html");
      }
      std::lock_guard lock(mutex_);
      posts_.push_back(std::move(post));
      changed_.notify_all();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the loop runs would be lost and leave the loop running for ever.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (!server_.is_running()) ADD_FAILURE() << "the loopback collector did not start";
  }

  ~LoopbackCollector() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void setResponder(Responder respond) {
    std::lock_guard lock(mutex_);
    respond_ = std::move(respond);
  }

  // Where redirect answers point (a path or an absolute URL); none when empty.
  void setLocation(std::string location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
  }

  // Requests wait in the handler until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // True once `count` requests are waiting in a held collector.
  bool waitForWaiting(size_t count, double seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return waiting_ >= count; });
  }

  // True once `count` requests have been answered.
  bool waitForPosts(size_t count, double seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return posts_.size() >= count; });
  }

  std::vector<ReceivedPost> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedPost> posts_;
  Responder respond_;
  std::string location_;
  bool held_ = false;
  size_t waiting_ = 0;
};

// A loopback port that refuses connections while the object lives.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each test gets its own XDG folders (set before any tracker is made), a manual clock and a
// collector; the folders are removed afterwards.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fhmetrics-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv(FHMetrics::kCollectorURLVariable, collector_.baseURL().c_str(), 1);
    clock_ = std::make_shared<FHMetricsManualClock>(1.0e9);
    FHMetricsClock::setCurrent(clock_);
  }

  void TearDown() override {
    FHMetricsClock::setCurrent(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // Removes every file of the backlog.
  static void removeBacklog(const FHMetrics& metrics) {
    std::filesystem::remove(metrics.backLogFileName());
    std::filesystem::remove_all(metrics.backLogFileName() + ".d");
  }

  std::unique_ptr<FHMetrics> makeTracker(FHMetricsOptions options = {}) {
    options.requestTimeoutSeconds = 30;
    return std::make_unique<FHMetrics>(std::move(options));
  }

  // The events of every answered post that the collector kept (status below 500), in order.
  json::array collectedEvents(int below = 500) const {
    json::array events;
    for (const ReceivedPost& post : collector_.posts()) {
      if (post.status >= below || !post.payload) continue;
      const json::array& payload = post.payload->as_array();
      for (size_t i = 1; i < payload.size(); ++i) events.push_back(payload[i]);
    }
    return events;
  }

  std::filesystem::path home_;
  LoopbackCollector collector_;
  std::shared_ptr<FHMetricsManualClock> clock_;
};

}  // namespace fhmetrics_test
