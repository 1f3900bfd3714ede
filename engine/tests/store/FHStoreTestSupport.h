// Test support for the store: a private temporary folder for the XDG folders and the
// application folder, captured failure reports, and stores opened directly on a coordinator.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "model/FHEngineModel.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"
#include "store/FHPersistentStoreCoordinator.h"

// Gives each test a throwaway root folder and points HOME and the XDG variables at it before a
// store is opened. A test opens a coordinator over a file in that folder, puts a context on it and
// fetches through the static helpers. Reports collect in a mutex-guarded list from setup until
// teardown, which detaches the sink and deletes the folder.
class FHStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/fhstore-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      auto dir = root_ / var;
      std::filesystem::create_directories(dir);
      setenv(var, dir.c_str(), 1);
    }
    setenv("HOME", root_.c_str(), 1);
    FHAppConfig::setProduct("QuilloTest", "1.0", "abc", "https://example.invalid/app");
    FHSetExceptionSink([this](const FHException& e) {
      std::lock_guard lock(reportsLock_);
      reports_.push_back(e.name);
    });
  }

  void TearDown() override {
    // Cleared first, because the sink captures this and must not outlive the fixture.
    FHSetExceptionSink(nullptr);
    std::error_code ec;
    // A root folder that a test left read-only could not be emptied, so owner rights come back
    // first; the error_code overloads keep cleanup from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }

  // A store over a file of its own (or in memory), opened on the engine model unless told.
  std::shared_ptr<FHPersistentStoreCoordinator> openStore(
      const std::string& file = "store.sqlite",
      std::shared_ptr<const FHManagedObjectModel> model = FHEngineModel(),
      const std::string& type = kFHSQLiteStoreType) {
    auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(std::move(model));
    // Two calls with one name in the same test reach the same file, which lets a test reopen a
    // store. A failed open is reported, but the coordinator is still returned.
    auto error = coordinator->addPersistentStore(type, root_ / file);
    EXPECT_FALSE(error) << (error ? error->description() : "");
    return coordinator;
  }

  static FHManagedObjectContext::Ptr contextOn(
      const std::shared_ptr<FHPersistentStoreCoordinator>& coordinator,
      int kind = FHConfinementConcurrencyType) {
    auto context = FHManagedObjectContext::fh_contextWithConcurrencyType(kind);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
  }

  std::vector<std::string> reports() {
    std::lock_guard lock(reportsLock_);
    return reports_;
  }
  // Counts reports, not occurrences, and leaves locking to reports(), since one thread can't lock
  // a std::mutex twice.
  size_t reportsContaining(const std::string& text) {
    size_t n = 0;
    for (auto& r : reports())
      if (r.find(text) != std::string::npos) ++n;
    return n;
  }

 public:
  static FHPredicateRef pred(std::string_view format, std::vector<FHValue> args = {}) {
    auto p = FHPredicate::predicateWithFormat(format, std::move(args));
    EXPECT_TRUE(p) << format;
    return p;
  }

  static std::vector<FHStoredObject::Ptr> fetch(FHManagedObjectContext& context,
                                                const std::string& entity,
                                                FHPredicateRef predicate = nullptr,
                                                std::vector<FHSortDescriptor> sort = {},
                                                size_t limit = 0) {
    FHFetchRequest request;
    request.entityName = entity;
    request.predicate = std::move(predicate);
    request.sortDescriptors = std::move(sort);
    request.fetchLimit = limit;
    auto result = context.executeFetchRequest(request);
    // This check is non-fatal, so after a failed fetch the test goes on with whatever objects the
    // result holds.
    EXPECT_TRUE(result) << (result.error ? result.error->description() : "");
    return result.objects;
  }

  static std::vector<std::string> titles(const std::vector<FHStoredObject::Ptr>& records) {
    std::vector<std::string> out;
    // "-" marks a record without a title string, so the output keeps one entry per record: titles
    // A, none, B give A, -, B.
    for (auto& r : records) out.push_back(r->valueForKey("title").stringValue().value_or("-"));
    return out;
  }

 protected:
  std::filesystem::path root_;
  std::mutex reportsLock_;
  std::vector<std::string> reports_;
};
