#include "platform/FHUserDefaults.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "platform/FHDispatchQueue.h"
#include "platform/FHPaths.h"
#include "platform/FHReport.h"

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the reference instant of property-list dates.
constexpr double kPlistEpochOffset = 978307200.0;
// Deeper nesting than this is refused rather than risking the stack on a damaged file.
constexpr int kMaxDepth = 256;

constexpr const char* kNullMarker = "$FHNull";
constexpr const char* kURIMarker = "$FHURI";
constexpr const char* kDateMarker = "$FHDate";
constexpr const char* kStringMarker = "$FHString";

// Owns a plist node tree.
struct PlistDeleter {
  void operator()(void* node) const {
    if (node) plist_free(static_cast<plist_t>(node));
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t markerDict(const char* marker, plist_t member) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, marker, member);
  return dict;
}

plist_t toPlist(const FHValue& value, int depth);

plist_t dateToPlist(FHDate date) {
  double sinceReference = date.timeIntervalSince1970() - kPlistEpochOffset;
  bool whole = std::floor(sinceReference) == sinceReference;
  if (whole && sinceReference >= std::numeric_limits<std::int32_t>::min() &&
      sinceReference <= std::numeric_limits<std::int32_t>::max()) {
    return plist_new_date(static_cast<std::int32_t>(sinceReference), 0);
  }
  return markerDict(kDateMarker, plist_new_real(date.timeIntervalSince1970()));
}

plist_t toPlist(const FHValue& value, int depth) {
  if (depth > kMaxDepth) return nullptr;
  return std::visit(
      [depth](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FHNull>) {
          return markerDict(kNullMarker, plist_new_bool(1));
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The list's integer is unsigned in the library but written and read as signed.
          return plist_new_uint(static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (v.find('\0') == std::string::npos) return plist_new_string(v.c_str());
          return markerDict(kStringMarker, plist_new_data(v.data(), v.size()));
        } else if constexpr (std::is_same_v<T, FHDate>) {
          return dateToPlist(v);
        } else if constexpr (std::is_same_v<T, FHBytes>) {
          return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, FHURI>) {
          return markerDict(kURIMarker, plist_new_string(v.text.c_str()));
        } else if constexpr (std::is_same_v<T, FHValue::Array>) {
          PlistPtr array(plist_new_array());
          for (const auto& item : v) {
            plist_t node = toPlist(item, depth + 1);
            if (!node) return nullptr;
            plist_array_append_item(array.get(), node);
          }
          return array.release();
        } else {
          PlistPtr dict(plist_new_dict());
          for (const auto& [key, item] : v) {
            plist_t node = toPlist(item, depth + 1);
            if (!node) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), node);
          }
          return dict.release();
        }
      },
      value.storage());
}

std::string takeString(char* text) {
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

std::optional<FHValue> fromPlist(plist_t node, int depth);

// The value a one-member marker dictionary stands for, or nullopt when `node` is not one.
std::optional<FHValue> fromMarker(plist_t dict) {
  if (plist_dict_get_size(dict) != 1) return std::nullopt;
  if (plist_t m = plist_dict_get_item(dict, kNullMarker);
      m && plist_get_node_type(m) == PLIST_BOOLEAN) {
    return FHValue(FHNull{});
  }
  if (plist_t m = plist_dict_get_item(dict, kURIMarker);
      m && plist_get_node_type(m) == PLIST_STRING) {
    char* text = nullptr;
    plist_get_string_val(m, &text);
    return FHValue(FHURI{takeString(text)});
  }
  if (plist_t m = plist_dict_get_item(dict, kDateMarker);
      m && plist_get_node_type(m) == PLIST_REAL) {
    double seconds = 0;
    plist_get_real_val(m, &seconds);
    return FHValue(FHDate::dateWithTimeIntervalSince1970(seconds));
  }
  if (plist_t m = plist_dict_get_item(dict, kStringMarker);
      m && plist_get_node_type(m) == PLIST_DATA) {
    char* bytes = nullptr;
    std::uint64_t length = 0;
    plist_get_data_val(m, &bytes, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    return FHValue(std::move(text));
  }
  return std::nullopt;
}

std::optional<FHValue> fromPlist(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return FHValue(b != 0);
    }
    case PLIST_UINT:
    case PLIST_UID: {
      std::uint64_t u = 0;
      if (plist_get_node_type(node) == PLIST_UINT) {
        plist_get_uint_val(node, &u);
      } else {
        plist_get_uid_val(node, &u);
      }
      return FHValue(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return FHValue(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return FHValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_KEY: {
      // A damaged file can leave a key where a value belongs; the string reader refuses it.
      char* text = nullptr;
      plist_get_key_val(node, &text);
      return FHValue(takeString(text));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return FHValue(FHDate::dateWithTimeIntervalSince1970(kPlistEpochOffset + sec + usec / 1e6));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      FHBytes data;
      if (bytes) data.assign(bytes, bytes + length);
      std::free(bytes);
      return FHValue(std::move(data));
    }
    case PLIST_ARRAY: {
      FHValue::Array array;
      std::uint32_t count = plist_array_get_size(node);
      array.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto item = fromPlist(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return FHValue(std::move(array));
    }
    case PLIST_DICT: {
      if (auto marked = fromMarker(node)) return marked;
      FHValue::Dictionary dict;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (std::uint32_t i = 0, n = plist_dict_get_size(node); iter && i < n; ++i) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        std::string name = takeString(key);
        if (!item) break;
        auto member = fromPlist(item, depth + 1);
        if (!member) {
          std::free(iter);
          return std::nullopt;
        }
        dict.emplace(std::move(name), std::move(*member));
      }
      std::free(iter);
      return FHValue(std::move(dict));
    }
    default:
      return FHValue(FHNull{});
  }
}

std::string errnoText(int error) {
  return std::strerror(error);
}

bool readWholeFile(const std::filesystem::path& file, std::string& out, int& error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Replaces `file` with `data` so that a reader (or a crash) sees either the old file or the new
// one, never a part: temporary file in the same folder, fsync, rename, fsync of the folder.
bool writeAtomically(const std::filesystem::path& file, const std::string& data) {
  std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    FH_ELOG("User defaults folder not created", folder.string(), ec.message());
    return false;
  }
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    FH_ELOG("User defaults not written", file.string(), errnoText(errno));
    return false;
  }
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(pattern.c_str(), file.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(pattern.c_str());
    FH_ELOG("User defaults not written", file.string(), errnoText(error));
    return false;
  }
  // The rename itself lives in the folder; without this a power loss may undo it.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// The contents of the store file; empty when it is missing, damaged or unreadable (reported).
FHValue::Dictionary loadFile(const std::filesystem::path& file) {
  std::string data;
  int error = 0;
  if (!readWholeFile(file, data, error)) {
    if (error != ENOENT) FH_ELOG("User defaults not readable", file.string(), errnoText(error));
    return {};
  }
  auto value = FHValueFromPropertyListData(data);
  if (!value || !value->isDictionary()) {
    FH_ELOG("User defaults file is damaged; starting empty", file.string(),
            value ? "root is not a dictionary" : "not a property list");
    return {};
  }
  return std::move(*value->get<FHValue::Dictionary>());
}

}  // namespace

std::optional<std::string> FHPropertyListXMLFromValue(const FHValue& value) {
  PlistPtr root(toPlist(value, 0));
  if (!root) {
    FH_ELOG("Value not written as a property list", "nesting too deep", "(null)");
    return std::nullopt;
  }
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
  if (!xml) {
    FH_ELOG("Value not written as a property list", "encoder failed", "(null)");
    return std::nullopt;
  }
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

std::optional<FHValue> FHValueFromPropertyListData(const std::string& data) {
  if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // A NUL byte has no place in an XML list, and the library's readers abort on a string or key
  // that holds one: such a file is damaged.
  if (data.find('\0') != std::string::npos) return std::nullopt;
  plist_t node = nullptr;
  plist_from_xml(data.data(), static_cast<std::uint32_t>(data.size()), &node);
  PlistPtr root(node);
  if (!root) return std::nullopt;
  return fromPlist(static_cast<plist_t>(root.get()), 0);
}

struct FHUserDefaults::State {
  // Guards values, file and generation. Never held while the disk is written.
  mutable std::mutex mutex;
  FHValue::Dictionary values;
  std::filesystem::path file;
  std::uint64_t generation = 0;  // counts changes

  // A write on the writer queue is on its way (setObjectSoon).
  std::atomic<bool> writeScheduled{false};
  // A change of setObjectSoon is not in the file yet (under mutex): until it is, a reload or
  // the store's end writes it first, even while the writer queue is about to.
  bool soonPending = false;
  bool hasPendingSoonChange() const {
    std::lock_guard lock(mutex);
    return soonPending;
  }

  // One writer at a time; taken before `mutex` when both are needed.
  std::mutex writeMutex;
  std::uint64_t writtenGeneration = 0;  // the change the file holds (under writeMutex)

  // Writes the newest state (not necessarily the caller's own) unless the file has it already.
  bool flush() {
    std::lock_guard writing(writeMutex);
    FHValue::Dictionary snapshot;
    std::filesystem::path target;
    std::uint64_t snapshotGeneration;
    {
      std::lock_guard lock(mutex);
      if (generation == writtenGeneration) {
        soonPending = false;
        return true;
      }
      snapshot = values;
      target = file;
      snapshotGeneration = generation;
    }
    auto xml = FHPropertyListXMLFromValue(FHValue(std::move(snapshot)));
    if (!xml || !writeAtomically(target, *xml)) return false;
    writtenGeneration = snapshotGeneration;
    std::lock_guard lock(mutex);
    if (generation == writtenGeneration) soonPending = false;
    return true;
  }
};

FHUserDefaults::FHUserDefaults(std::filesystem::path file) : state_(std::make_shared<State>()) {
  reloadFromPath(std::move(file));
}

FHUserDefaults::~FHUserDefaults() {
  if (state_->hasPendingSoonChange()) state_->flush();
}

void FHUserDefaults::reloadFromPath(std::filesystem::path file) {
  // A change still on its way to the old file gets there first.
  if (state_->hasPendingSoonChange()) state_->flush();
  auto values = loadFile(file);
  std::lock_guard writing(state_->writeMutex);
  std::lock_guard lock(state_->mutex);
  state_->values = std::move(values);
  state_->file = std::move(file);
  state_->soonPending = false;
  // What is in memory is what the file holds (or the file is damaged and waits for a write).
  state_->writtenGeneration = ++state_->generation;
}

std::filesystem::path FHUserDefaults::path() const {
  std::lock_guard lock(state_->mutex);
  return state_->file;
}

std::optional<FHValue> FHUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->values.find(key);
  if (it == state_->values.end()) return std::nullopt;
  return it->second;
}

bool FHUserDefaults::setObject(const FHValue& value, const std::string& key) {
  {
    std::lock_guard lock(state_->mutex);
    state_->values[key] = value;
    ++state_->generation;
  }
  return state_->flush();
}

void FHUserDefaults::setObjectSoon(const FHValue& value, const std::string& key) {
  {
    std::lock_guard lock(state_->mutex);
    state_->values[key] = value;
    ++state_->generation;
    state_->soonPending = true;
  }
  if (state_->writeScheduled.exchange(true)) return;
  // One queue for every store: the writes are rare and short, a thread per store is not.
  static const auto writer = FHDispatchQueue::createSerial("com.fernhollow.fhapiengine.defaults");
  writer->async([state = state_] {
    // Cleared first: a change made while this write runs schedules the next one.
    state->writeScheduled.store(false);
    state->flush();
  });
}

bool FHUserDefaults::removeObjectForKey(const std::string& key) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->values.erase(key) == 0) return true;
    ++state_->generation;
  }
  return state_->flush();
}

bool FHUserDefaults::removeAllObjects() {
  {
    std::lock_guard lock(state_->mutex);
    state_->values.clear();
    ++state_->generation;
  }
  return state_->flush();
}

bool FHUserDefaults::boolForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? value->boolValue(false) : false;
}

std::int64_t FHUserDefaults::integerForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? value->integerValue(0) : 0;
}

double FHUserDefaults::doubleForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? value->doubleValue(0.0) : 0.0;
}

std::optional<std::string> FHUserDefaults::stringForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? value->stringValue() : std::nullopt;
}

FHValue::Dictionary FHUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(state_->mutex);
  return state_->values;
}

bool FHUserDefaults::synchronize() {
  return state_->flush();
}

namespace {

struct StandardStore {
  std::mutex mutex;
  std::string folderName = FHUserDefaults::kDefaultFolderName;
  FHUserDefaults* store = nullptr;  // never destroyed: queues may still write during exit
};

StandardStore& standardStore() {
  static auto* s = new StandardStore();
  return *s;
}

}  // namespace

FHUserDefaults& FHUserDefaults::standard() {
  auto& s = standardStore();
  std::lock_guard lock(s.mutex);
  if (!s.store) s.store = new FHUserDefaults(standardPath(s.folderName));
  return *s.store;
}

void FHUserDefaults::setStandardFolderName(const std::string& folderName) {
  auto& s = standardStore();
  std::lock_guard lock(s.mutex);
  s.folderName = folderName.empty() ? kDefaultFolderName : folderName;
  if (!s.store) return;
  auto target = standardPath(s.folderName);
  if (s.store->path() != target) s.store->reloadFromPath(target);
}

std::string FHUserDefaults::standardFolderName() {
  auto& s = standardStore();
  std::lock_guard lock(s.mutex);
  return s.folderName;
}

std::filesystem::path FHUserDefaults::standardPath(const std::string& folderName) {
  return FHPaths::configHome() / folderName / kFileName;
}
