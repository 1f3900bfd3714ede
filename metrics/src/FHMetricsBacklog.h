// The backlog on disk: events waiting for a post, as one set of property-list files.
//
//   <data>/FHMetrics.plog                  the first file (older versions kept every event in
//                                          it; a post leaves it an empty array)
//   <data>/FHMetrics.plog.d/<number>.plist one file per append, numbered in order (20 digits)
//
// Every file is a property list whose root is an array of events [name, time, properties];
// read in that order, first file first, they are the backlog. A file is written atomically
// under a name nobody holds and never changed afterwards, so an append costs what it adds,
// however long the backlog has grown, and two processes appending at once each get their own
// file. A post removes exactly the files it read (and empties the first file), so events
// appended meanwhile stay.
//
// Not synchronised: callers serialise the calls of one process on one backlog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FHMetricsSystem.h"
#include "fhmetrics/FHMetricsValue.h"

namespace fhmetrics {

// At most this many events go into one file: libplist's binary writer slows down with the
// square of an array's size, and small files keep each write short.
inline constexpr size_t kMaxEventsPerBacklogFile = 1000;

struct BacklogSnapshot {
  // The well-formed events of all files, in backlog order.
  std::vector<FHMetricsEvent> events;
  // All items of all files, malformed ones included: what a post clears.
  size_t itemCount = 0;
  // The first file as it was read: its stamp, its item count, and whether it needs clearing
  // (it holds items or is no property list at all).
  std::optional<FileStamp> firstFileStamp;
  size_t firstFileItemCount = 0;
  bool firstFileNeedsClearing = false;
  // The numbered files read, oldest first (full paths).
  std::vector<std::string> numberedFiles;
};

// The folder of the numbered files of the backlog whose first file is `path`.
std::string backlogFolder(const std::string& path);

// Unreadable files count as empty (a post clears them).
BacklogSnapshot readBacklog(const std::string& path);
// Adds `events` at the end in new numbered files. With no events, makes sure the first file
// exists. False when a file could not be written; the files written before stay, the events of
// the failed one are not in the backlog.
bool appendToBacklog(const std::string& path, const std::vector<FHMetricsEvent>& events);
// Removes the items `read` holds: its numbered files, and the first file's items (those
// another writer appended to that file since are kept).
bool removeReadBacklogItems(const std::string& path, const BacklogSnapshot& read);

}  // namespace fhmetrics
