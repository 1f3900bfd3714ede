#include "FHMetricsBacklog.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "FHMetricsPropertyList.h"

namespace fhmetrics {
namespace {

constexpr size_t kNumberDigits = 20;
constexpr const char* kNumberedSuffix = ".plist";
constexpr int kMaxNameAttempts = 100;

// The number of a numbered file's name, or nullopt for any other entry (temporary files
// included).
std::optional<uint64_t> numberOf(const std::string& name) {
  const std::string suffix = kNumberedSuffix;
  if (name.size() != kNumberDigits + suffix.size() ||
      name.compare(kNumberDigits, suffix.size(), suffix) != 0)
    return std::nullopt;
  uint64_t number = 0;
  for (size_t i = 0; i < kNumberDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return number;
}

std::string nameOf(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu%s", static_cast<unsigned long long>(number),
                kNumberedSuffix);
  return name;
}

// The numbered files of `folder`, oldest first.
std::vector<std::pair<uint64_t, std::string>> numberedFiles(const std::string& folder) {
  std::vector<std::pair<uint64_t, std::string>> files;
  for (const std::string& name : folderEntries(folder)) {
    if (auto number = numberOf(name)) files.emplace_back(*number, folder + "/" + name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The next number to try per folder, so an append need not list the folder. Guarded by the
// callers' serialisation.
std::map<std::string, uint64_t>& nextNumbers() {
  static auto* numbers = new std::map<std::string, uint64_t>();
  return *numbers;
}

uint64_t nextNumberAfterListing(const std::string& folder) {
  auto files = numberedFiles(folder);
  return files.empty() ? 1 : files.back().first + 1;
}

// Writes `contents` as the next numbered file of `folder`; its path, or nullopt.
std::optional<std::string> writeNumbered(const std::string& folder, const std::string& contents) {
  auto& numbers = nextNumbers();
  auto known = numbers.find(folder);
  uint64_t number = known != numbers.end() ? known->second : nextNumberAfterListing(folder);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = folder + "/" + nameOf(number);
    switch (writeNewFileAtomically(path, contents)) {
      case NewFileResult::Written:
        numbers[folder] = number + 1;
        return path;
      case NewFileResult::Exists:
        // Another writer (another process) took it: continue after the newest file there.
        number = std::max(number + 1, nextNumberAfterListing(folder));
        break;
      case NewFileResult::Failed:
        numbers.erase(folder);
        return std::nullopt;
    }
  }
  return std::nullopt;
}

bool writeEmptyFirstFile(const std::string& path) {
  std::optional<std::string> empty = binaryPropertyList({}, 0, 0);
  return empty && writeFileAtomically(path, *empty);
}

}  // namespace

std::string backlogFolder(const std::string& path) {
  return path + ".d";
}

BacklogSnapshot readBacklog(const std::string& path) {
  BacklogSnapshot snapshot;
  snapshot.firstFileStamp = fileStamp(path);
  if (snapshot.firstFileStamp) {
    std::optional<std::string> bytes = readFile(path);
    std::optional<EventList> first = bytes ? eventsFromPropertyList(*bytes) : std::nullopt;
    if (first) {
      snapshot.firstFileItemCount = first->itemCount;
      snapshot.itemCount = first->itemCount;
      snapshot.events = std::move(first->events);
    }
    snapshot.firstFileNeedsClearing = !first || first->itemCount > 0;
  }
  for (auto& [number, file] : numberedFiles(backlogFolder(path))) {
    std::optional<std::string> bytes = readFile(file);
    if (!bytes) continue;  // gone meanwhile: another process posted it
    std::optional<EventList> list = eventsFromPropertyList(*bytes);
    snapshot.numberedFiles.push_back(file);
    if (!list) continue;  // unreadable: cleared with the rest
    snapshot.itemCount += list->itemCount;
    snapshot.events.insert(snapshot.events.end(), std::make_move_iterator(list->events.begin()),
                           std::make_move_iterator(list->events.end()));
  }
  return snapshot;
}

bool appendToBacklog(const std::string& path, const std::vector<FHMetricsEvent>& events) {
  if (events.empty()) return fileStamp(path) || writeEmptyFirstFile(path);
  const std::string folder = backlogFolder(path);
  std::vector<std::string> written;
  for (size_t begin = 0; begin < events.size(); begin += kMaxEventsPerBacklogFile) {
    size_t end = std::min(events.size(), begin + kMaxEventsPerBacklogFile);
    std::optional<std::string> contents = binaryPropertyList(events, begin, end);
    std::optional<std::string> file = contents ? writeNumbered(folder, *contents) : std::nullopt;
    if (!file) {
      // All or nothing: the caller keeps the events and tries again later.
      for (const std::string& done : written) removeFile(done);
      return false;
    }
    written.push_back(std::move(*file));
  }
  return true;
}

bool removeReadBacklogItems(const std::string& path, const BacklogSnapshot& read) {
  bool ok = true;
  for (const std::string& file : read.numberedFiles) ok = removeFile(file) && ok;
  if (!read.firstFileNeedsClearing && fileStamp(path)) return ok;
  // Unchanged since it was read (the common case): it simply becomes empty.
  if (!fileStamp(path) || fileStamp(path) == read.firstFileStamp)
    return writeEmptyFirstFile(path) && ok;
  // An older version of the tracker appended to it meanwhile: keep what it added.
  std::optional<std::string> bytes = readFile(path);
  std::optional<std::string> kept =
      bytes ? binaryPropertyListOfItemsFrom(*bytes, read.firstFileItemCount) : std::nullopt;
  if (!kept) return writeEmptyFirstFile(path) && ok;
  return writeFileAtomically(path, *kept) && ok;
}

}  // namespace fhmetrics
