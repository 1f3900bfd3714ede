// FHLegacyDatabase: the previous product's SQLite file, read only, as the lists and tasks this
// product would make of it.
//
// The file is opened read-only and never written: no journal or WAL file is created beside
// it. Both tables are read with "SELECT *" and their columns looked up by name, so a column
// that is missing reads as NULL: text as nothing, numbers as 0. Integer columns are read as
// 32-bit values (the low 32 bits of what is stored, two's complement); the list's `id` alone
// is kept whole, so that the tasks of one list are never matched by another list's id.
// A query that fails (a missing table, a damaged page) yields no more rows; what was read
// before stays read.
//
// Not thread-safe: one thread uses a database at a time.
//
//   auto db = FHLegacyDatabase::open(path);
//   if (!db) return;  // no database at all
//   db->readLiveRecords(visitor);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fhapi/FHDate.h"

struct sqlite3;

// A live list row: the title decoded and cut, the order index from its position.
struct FHLegacyList {
  std::string title;
  double orderIndex = 0.0;
  // The inbox row makes no list: its tasks belong to the inbox.
  bool isInbox = false;
};

// A live task row as a task's values.
struct FHLegacyTask {
  std::string title;
  std::optional<std::string> note;
  double orderIndex = 0.0;
  std::optional<FHDate> dueDate;
  // Set when the row is done.
  std::optional<FHDate> completedAt;
  bool starred = false;
};

// Receives the live rows in import order: each list, then its tasks, then the next list.
class FHLegacyRecordVisitor {
 public:
  virtual ~FHLegacyRecordVisitor() = default;
  virtual void visitList(const FHLegacyList& list) = 0;
  virtual void visitTask(const FHLegacyTask& task) = 0;
  // Every kProgressInterval rows read (live or not), with the count so far.
  virtual void rowsRead(size_t /*count*/) {}
};

class FHLegacyDatabase {
 public:
  static constexpr size_t kProgressInterval = 1000;

  // The database at `path`, or nullptr when there is no file or it is no readable database.
  static std::unique_ptr<FHLegacyDatabase> open(const std::string& path);
  ~FHLegacyDatabase();
  FHLegacyDatabase(const FHLegacyDatabase&) = delete;
  FHLegacyDatabase& operator=(const FHLegacyDatabase&) = delete;

  // Visits the live lists by position, each followed by its live tasks by position. Deleted
  // lists are skipped with all their tasks, and rows without a name are skipped. Two list
  // rows with one id share one set of tasks: the first of them (by position) gets them, so a
  // task row is never visited twice.
  void readLiveRecords(FHLegacyRecordVisitor& visitor);

 private:
  explicit FHLegacyDatabase(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The previous product's percent-encoded name as a title: decoded as UTF-8, else as Latin-1,
// else with only "%27" and "%20" replaced; cut to 255 characters (Unicode code points) when
// longer than 256; " " when empty. Text that is not UTF-8 has its bad bytes replaced (U+FFFD).
std::string FHLegacyTitleFromName(std::string_view name);
// A note as stored, cut to 9999 characters (code points) when longer than 10000.
std::string FHLegacyNoteFromText(std::string_view text);
// The first `count` code points of UTF-8 `text` (all of it when shorter); never cuts inside a
// character's bytes.
std::string FHLegacyPrefixOfCodePoints(std::string_view text, size_t count);
