// The floor of a full sync: the answer of the same batch of reads, fetched once from the
// service, parsed with Boost.JSON into one monotonic resource, and its lists and tasks inserted
// raw into a store of the engine's schema in one transaction, each value read where it lies
// and bound straight into SQL.
#pragma once

#include <cstdint>
#include <string>

#include "RawSQLite.h"

namespace sync_bench {

// The reads of an initial full sync, in the engine's order, as one batch body.
std::string fullSyncReadsBody();
// The answer's results at these places hold the lists and the tasks.
inline constexpr size_t kListsResult = 3;
inline constexpr size_t kTasksResult = 4;

struct InsertedRows {
  std::int64_t lists = 0;
  std::int64_t tasks = 0;
};

// Parses `answer` and inserts its lists and tasks; the me-user (service id `meRemoteID`) is the
// row `meKey` of the User table. Aborts when the answer is not a batch answer.
InsertedRows insertAnswerRaw(const store_bench::RawDatabase& db, const std::string& answer,
                             const std::string& meRemoteID, std::int64_t meKey);

}  // namespace sync_bench
