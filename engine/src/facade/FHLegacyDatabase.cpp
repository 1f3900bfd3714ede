// FHLegacyDatabase: reading the previous product's file, and turning its percent-encoded names
// into titles.
#include "facade/FHLegacyDatabase.h"

#include <sqlite3.h>
#include <strings.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kTitleLimit = 256;  // longer titles are cut to one character less
constexpr size_t kNoteLimit = 10000;
// A writer that holds the file for a moment does not make the import fail at once.
constexpr int kBusyTimeoutMilliseconds = 250;

// --- Text ----------------------------------------------------------------------------------

void appendCodePoint(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// `text` with every ill-formed byte sequence replaced by U+FFFD: the store keeps UTF-8 only.
std::string validUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    appendCodePoint(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Escapes { UTF8, Latin1 };

// Every "%XX" replaced by the byte it names: as a raw byte (the result must then be UTF-8), or
// as the Latin-1 character of that byte. Nothing for a "%" without two hex digits after it, or
// for UTF-8 that is not well formed.
std::optional<std::string> percentDecoded(std::string_view text, Escapes escapes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = high < 0 ? -1 : hexValue(text[i + 2]);
    if (low < 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    if (escapes == Escapes::UTF8)
      out.push_back(static_cast<char>(byte));
    else
      appendCodePoint(out, byte);
    i += 2;
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string replacedAll(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The number of code points of UTF-8 `text`, counting no further than `limit` + 1.
size_t codePointsUpTo(std::string_view text, size_t limit) {
  size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
    if (count > limit) break;
  }
  return count;
}

std::string cutToLimit(std::string text, size_t limit) {
  if (codePointsUpTo(text, limit) <= limit) return text;
  return FHLegacyPrefixOfCodePoints(text, limit - 1);
}

// --- SQLite --------------------------------------------------------------------------------

// "file:" URI of a path: everything but unreserved characters and "/" percent-encoded, so that
// "?" or "#" in a folder name stay part of the path.
std::string fileURI(const std::string& path, bool immutable) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
}

// A database in WAL mode whose log is gone (closed cleanly) has nothing to read but the file
// itself, and a read-only open of it would create the log and shared-memory files beside it.
// Opened as immutable, it is read without any file of its own.
bool isWALDatabaseWithoutLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 20> header{};
  if (!in.read(header.data(), header.size())) return false;
  static constexpr char kMagic[] = "SQLite format 3";  // and its NUL
  if (std::string_view(header.data(), 16) != std::string_view(kMagic, 16)) return false;
  const bool wal = header[18] == 2 || header[19] == 2;
  std::error_code ec;
  return wal && !std::filesystem::exists(path + "-wal", ec);
}

// One prepared statement whose columns are looked up by name.
class Query {
 public:
  Query(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // A failed statement (a missing table) has no rows, nor has one that fails midway any more.
  bool step() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }

  // The index of the column of that name (as SQLite compares names), or -1.
  int column(const char* name) const {
    if (!stmt_) return -1;
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      const char* columnName = sqlite3_column_name(stmt_, i);
      if (columnName && strcasecmp(columnName, name) == 0) return i;
    }
    return -1;
  }
  // Nothing for NULL or a missing column.
  std::optional<std::string_view> text(int column) const {
    if (column < 0 || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int length = sqlite3_column_bytes(stmt_, column);
    if (!bytes) return std::string_view();
    return std::string_view(bytes, static_cast<size_t>(length));
  }
  // The low 32 bits of the stored integer (SQLite's own narrowing); 0 for NULL or missing.
  int32_t int32(int column) const { return column < 0 ? 0 : sqlite3_column_int(stmt_, column); }
  double real(int column) const { return column < 0 ? 0.0 : sqlite3_column_double(stmt_, column); }
  sqlite3_value* value(int column) const {
    return column < 0 ? nullptr : sqlite3_column_value(stmt_, column);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One list id as SQLite's "=" sees it under numeric affinity: 5, 5.0 and '5' are one id. NULL
// (or no id column) is no id: it matches no task.
std::optional<std::string> listKey(sqlite3_value* value) {
  if (!value) return std::nullopt;
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return "i" + std::to_string(sqlite3_value_int64(value));
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(value);
      const auto asInteger = static_cast<long long>(d);
      if (d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(asInteger) == d)
        return "i" + std::to_string(asInteger);
      return "f" + std::to_string(d);
    }
    default: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      std::string text(bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(value)));
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(text.c_str(), &end, 10);
      if (!text.empty() && errno == 0 && end == text.c_str() + text.size())
        return "i" + std::to_string(n);
      return "t" + text;
    }
  }
}

bool isLiveRow(const Query& query, int nameColumn, int deletedColumn) {
  auto name = query.text(nameColumn);
  return name && !name->empty() && query.int32(deletedColumn) == 0;
}

// A boolean kept in the low byte of a 32-bit value.
bool lowByteFlag(int32_t value) {
  return (static_cast<uint32_t>(value) & 0xFFu) != 0;
}

FHDate instantOf(int32_t secondsSince1970) {
  return FHDate::dateWithTimeIntervalSince1970(static_cast<double>(secondsSince1970));
}

// Counts rows and tells the visitor every so often.
class RowCounter {
 public:
  explicit RowCounter(FHLegacyRecordVisitor& visitor) : visitor_(visitor) {}
  void count() {
    if (++rows_ % FHLegacyDatabase::kProgressInterval == 0) visitor_.rowsRead(rows_);
  }

 private:
  FHLegacyRecordVisitor& visitor_;
  size_t rows_ = 0;
};

struct ListRow {
  FHLegacyList list;
  std::optional<std::string> key;
};

std::vector<ListRow> readLiveLists(sqlite3* db, RowCounter& counter) {
  std::vector<ListRow> lists;
  Query query(db, "SELECT * FROM lists ORDER BY position");
  const int id = query.column("id"), name = query.column("name"), deleted = query.column("deleted"),
            inbox = query.column("inbox"), position = query.column("position");
  while (query.step()) {
    counter.count();
    if (!isLiveRow(query, name, deleted)) continue;
    ListRow row;
    row.list.title = FHLegacyTitleFromName(*query.text(name));
    row.list.orderIndex = query.real(position);
    row.list.isInbox = query.int32(inbox) != 0;
    row.key = listKey(query.value(id));
    lists.push_back(std::move(row));
  }
  return lists;
}

FHLegacyTask taskFromRow(const Query& query, int name, int note, int position, int date, int done,
                         int doneDate, int important) {
  FHLegacyTask task;
  task.title = FHLegacyTitleFromName(*query.text(name));
  if (auto text = query.text(note)) task.note = FHLegacyNoteFromText(*text);
  task.orderIndex = query.real(position);
  if (int32_t due = query.int32(date); due != 0) task.dueDate = instantOf(due);
  if (lowByteFlag(query.int32(done))) task.completedAt = instantOf(query.int32(doneDate));
  task.starred = lowByteFlag(query.int32(important));
  return task;
}

// The live tasks of the listed ids, by position, in one pass over the table: a query per list
// would read the whole unindexed table once for every list.
std::unordered_map<std::string, std::vector<FHLegacyTask>> readLiveTasks(
    sqlite3* db, const std::unordered_map<std::string, size_t>& wantedKeys, RowCounter& counter) {
  std::unordered_map<std::string, std::vector<FHLegacyTask>> tasks;
  Query query(db, "SELECT * FROM tasks ORDER BY position");
  const int listID = query.column("list_id"), name = query.column("name"),
            note = query.column("note"), position = query.column("position"),
            date = query.column("date"), done = query.column("done"),
            doneDate = query.column("done_date"), important = query.column("important"),
            deleted = query.column("deleted");
  while (query.step()) {
    counter.count();
    if (!isLiveRow(query, name, deleted)) continue;
    auto key = listKey(query.value(listID));
    if (!key || !wantedKeys.contains(*key)) continue;
    tasks[*key].push_back(
        taskFromRow(query, name, note, position, date, done, doneDate, important));
  }
  return tasks;
}

}  // namespace

// --- FHLegacyDatabase ----------------------------------------------------------------------

std::unique_ptr<FHLegacyDatabase> FHLegacyDatabase::open(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  sqlite3* db = nullptr;
  const std::string uri = fileURI(path, isWALDatabaseWithoutLog(path));
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
  // Opening succeeds for any file; reading the schema tells a database from anything else.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<FHLegacyDatabase>(new FHLegacyDatabase(db));
}

FHLegacyDatabase::~FHLegacyDatabase() {
  sqlite3_close(db_);
}

void FHLegacyDatabase::readLiveRecords(FHLegacyRecordVisitor& visitor) {
  RowCounter counter(visitor);
  std::vector<ListRow> lists = readLiveLists(db_, counter);
  // Each id's tasks go to the first list (by position) that has the id.
  std::unordered_map<std::string, size_t> owners;
  for (size_t i = 0; i < lists.size(); ++i)
    if (lists[i].key) owners.emplace(*lists[i].key, i);
  auto tasks = readLiveTasks(db_, owners, counter);
  for (size_t i = 0; i < lists.size(); ++i) {
    visitor.visitList(lists[i].list);
    if (!lists[i].key || owners.at(*lists[i].key) != i) continue;
    auto found = tasks.find(*lists[i].key);
    if (found == tasks.end()) continue;
    for (const auto& task : found->second) visitor.visitTask(task);
    // Let the titles and notes go as soon as they are in the store.
    tasks.erase(found);
  }
}

// --- Titles and notes ----------------------------------------------------------------------

std::string FHLegacyTitleFromName(std::string_view name) {
  const std::string text = validUTF8(name);
  std::optional<std::string> title = percentDecoded(text, Escapes::UTF8);
  if (!title) title = percentDecoded(text, Escapes::Latin1);
  if (!title) title = replacedAll(replacedAll(text, "%27", "'"), "%20", " ");
  std::string cut = cutToLimit(std::move(*title), kTitleLimit);
  return cut.empty() ? " " : cut;
}

std::string FHLegacyNoteFromText(std::string_view text) {
  return cutToLimit(validUTF8(text), kNoteLimit);
}

std::string FHLegacyPrefixOfCodePoints(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}
