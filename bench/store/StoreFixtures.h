// The store files the benchmarks read and write, made once and kept between runs in the build
// tree (bench-fixtures/, or $QUILLO_BENCH_FIXTURES): building the 1,000,000-task store takes
// seconds, and deleting files slows the writes that follow on these machines.
//
// A fixture is made by the engine's coordinator (which creates the schema) and filled with raw
// inserts: lists with keys 1..lists, then tasks with keys lists+1..lists+tasks and remote ids
// "T0".."T<tasks-1>"; users with keys 1..kUsers in the User table, the first of them the
// me-user. Rows with larger keys belong to benchmark runs, which remove them again. A file made
// for another model, or left incomplete, is made anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "RawSQLite.h"

class FHPersistentStoreCoordinator;

namespace store_bench {

// The benchmarks' today: 2023-11-14, midnight UTC (a floating day).
inline constexpr double kToday = 1699920000.0;
inline constexpr double kDay = 86400.0;
// The engine's schema as the hand-written SQL names it (checked against the engine when a
// fixture opens).
inline constexpr int kTaskEntity = 5;
inline constexpr int kTaskListEntity = 6;
inline constexpr int kUsers = 21;

class TaskStore {
 public:
  // Smart lists and single edits: its rows stay as made (only titles change).
  static const TaskStore& read100k();
  // The lookups and saves: runs add rows above the fixture's keys and remove them again.
  static const TaskStore& apply100k();
  // Opening a large store.
  static const TaskStore& large1M();
  // An empty store for inserts; runs empty it again.
  static const TaskStore& empty();

  const std::filesystem::path& path() const { return path_; }
  int tasks() const { return tasks_; }
  int lists() const { return lists_; }
  std::int64_t listKey(int list) const { return list; }  // list 1..lists()
  std::int64_t taskKey(int task) const { return lists_ + 1 + task; }
  static std::string taskRemoteID(int task) { return "T" + std::to_string(task); }
  std::int64_t lastFixtureKey() const { return lists_ + tasks_; }

  // The engine's coordinator over the file (aborts when it cannot be opened).
  std::shared_ptr<FHPersistentStoreCoordinator> open() const;
  // Removes what benchmark runs added (every row of the empty store).
  void removeAddedRows() const;
  // Checks of what a run wrote: the tasks and lists it added, the titles it gave.
  std::int64_t addedRows() const;
  std::int64_t titlesStartingWith(const std::string& prefix) const;
  // A raw connection kept open for the whole program: the WAL then stays on disk between the
  // engine's connections.
  const RawDatabase& anchor() const { return *anchor_; }

  TaskStore(std::string file, int tasks, int lists);

 private:
  void build() const;
  std::string fixtureTag() const;

  std::filesystem::path path_;
  int tasks_, lists_;
  std::unique_ptr<RawDatabase> anchor_;
};

// The engine's coordinator over `path`; aborts with the engine's message when it fails.
std::shared_ptr<FHPersistentStoreCoordinator> openCoordinator(const std::filesystem::path& path);

}  // namespace store_bench
