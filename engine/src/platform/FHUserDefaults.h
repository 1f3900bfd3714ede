// FHUserDefaults: the application's small persistent key-value store.
//
// One XML property-list file per product, "$XDG_CONFIG_HOME/<product>/UserDefaults.plist"
// (~/.config when the variable is unset). The file is read once when the store is opened and
// written through on every change: a temporary file in the same folder is written, flushed to
// disk and renamed over the old one, so the file on disk is always a whole, parseable list.
// Thread-safe: any thread may read and write; each write leaves the file holding every change
// made before it.
//
//   auto& defaults = FHUserDefaults::standard();
//   defaults.setObject(FHValue(2), "FHAppConfigEnvironmentKey");
//   int env = static_cast<int>(defaults.integerForKey("FHAppConfigEnvironmentKey"));
//
// Values are FHValue and come back as the kind they went in. Most kinds are plain property-list
// elements: string, integer (64-bit signed), real, true/false, data, array, dict, and date for
// an instant of whole seconds between December 1932 and January 2069 (what the element holds). What
// a property list cannot hold is written as a dictionary with one reserved member, read back as the
// original kind:
//   the null marker             {"$FHNull": true}
//   a record URI                {"$FHURI": "<uri text>"}
//   any other date              {"$FHDate": <real seconds since 1970 UTC>}
//   a string holding NUL bytes  {"$FHString": <data of its UTF-8 bytes>}
// A dictionary of the application's that has exactly one of these shapes reads back as that
// kind too; keys beginning with "$FH" are best left alone. Keys must not contain NUL bytes.
//
// A missing file is an empty store. A file that cannot be read or parsed is reported (an error
// report) and the store starts empty; the file itself stays as it is until the next write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fhapi/FHValue.h"

class FHUserDefaults {
 public:
  // The file name inside the product folder.
  static constexpr const char* kFileName = "UserDefaults.plist";
  // The product folder of the standard store until the application names its product.
  static constexpr const char* kDefaultFolderName = "Quillo";

  // The process-wide store, opened on first use in the folder of standardFolderName() under
  // the config home of that moment.
  static FHUserDefaults& standard();
  // Names the standard store's product folder (FHAppConfig::setProduct does this). When the
  // store is already open elsewhere, it is reopened from the new folder's file.
  static void setStandardFolderName(const std::string& folderName);
  static std::string standardFolderName();
  // Where the standard store's file is (or would be) for `folderName`.
  static std::filesystem::path standardPath(const std::string& folderName);

  // A store of its own at `file` (tests, tools). The file is read now.
  explicit FHUserDefaults(std::filesystem::path file);
  ~FHUserDefaults();
  FHUserDefaults(const FHUserDefaults&) = delete;
  FHUserDefaults& operator=(const FHUserDefaults&) = delete;

  std::filesystem::path path() const;

  std::optional<FHValue> objectForKey(const std::string& key) const;
  // Stores `value` under `key` and writes the file; false (after an error report) when the file
  // could not be written. The value stays in memory either way.
  bool setObject(const FHValue& value, const std::string& key);
  // Stores `value` under `key` at once (every reader sees it) and writes the file soon after
  // on a writer queue of the store's own, so the caller never waits for the disk: one write
  // carries every change made until it runs; synchronize(), reloadFromPath and the store's
  // destruction write it at once. For values that a crash may lose without harm, such as a time
  // stamp set after every step of a sync.
  void setObjectSoon(const FHValue& value, const std::string& key);
  bool removeObjectForKey(const std::string& key);
  // Lenient readers: numbers and booleans convert into each other; absent or another kind gives
  // false / 0 / nullopt.
  bool boolForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;

  // All keys and values as they are now.
  FHValue::Dictionary dictionaryRepresentation() const;
  // Removes every key and writes the file.
  bool removeAllObjects();
  // Writes the file now if a change is not on disk yet (a failed earlier write); true when the
  // file holds every change.
  bool synchronize();

  // Rereads the file, dropping what is in memory (the standard store uses it to move folders).
  void reloadFromPath(std::filesystem::path file);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with a pending write
};

// The XML property-list coding of values above, shared with other files the engine keeps as
// XML property lists. The writer reports and returns nullopt on failure; the reader returns
// nullopt for anything that is not a whole XML property list (input holding NUL bytes
// included). Neither throws.
std::optional<std::string> FHPropertyListXMLFromValue(const FHValue& value);
std::optional<FHValue> FHValueFromPropertyListData(const std::string& data);
