// A throw-away home for one test: HOME and the XDG config, data and cache folders point into a
// fresh temporary folder while the object lives, so no test touches the real home. Used by the
// platform tests and the configuration tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fhapi/FHException.h"
#include "platform/FHReport.h"

class FHTemporaryHome {
 public:
  FHTemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  ~FHTemporaryHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FHTemporaryHome(const FHTemporaryHome&) = delete;
  FHTemporaryHome& operator=(const FHTemporaryHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path data() const { return root_ / "data"; }

 private:
  std::filesystem::path root_;
};

// Collects the engine's failure reports while it lives (reports may come from any thread).
class FHReportCollector {
 public:
  FHReportCollector() {
    FHSetExceptionSink([this](const FHException& e) {
      std::lock_guard lock(mutex_);
      reports_.push_back(e);
    });
  }
  ~FHReportCollector() { FHSetExceptionSink(nullptr); }
  FHReportCollector(const FHReportCollector&) = delete;
  FHReportCollector& operator=(const FHReportCollector&) = delete;

  std::vector<FHException> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(r.name);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FHException> reports_;
};
