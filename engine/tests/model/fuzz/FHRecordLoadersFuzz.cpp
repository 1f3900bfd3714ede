// Feeds arbitrary JSON to the record loaders on a real store: every object of the input (the
// input itself, or the objects of an input array) is loaded into a record of every entity,
// found by its identifiers as the loaders find them, and saved; then the input goes through the
// sync's apply path, as the answers to the writes those loads left and as the body of a read of
// every collection. Nothing may crash; a save either succeeds or fails leaving the store as it
// was, an apply either succeeds or throws leaving the store as it was, and every few inputs the
// store reads back whole and passes SQLite's integrity check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "FHFuzzStore.h"
#include "fhapi/FHChange.h"
#include "fhapi/FHRequest.h"

namespace json = boost::json;

namespace {

// Bounds that keep one input quick: a long array adds nothing the first records do not.
constexpr size_t kMaximumRecords = 16;
constexpr size_t kMaximumWrites = 32;
// Every so many inputs the store is read back, checked and wiped.
constexpr int kInputsPerCheck = 32;

// The reads of a full sync, one per collection the answers may fill.
const std::pair<const char*, const char*> kReads[] = {
    {"User", "me"},           {"Settings", "me/settings"}, {"TaskList", "me/lists"},
    {"Task", "/inbox/tasks"}, {"Task", "me/tasks"},        {"Reminder", "me/reminders"},
    {"Share", "me/shares"},   {"Event", "me/events"},      {"Service", "me/services"},
};
// What the service answers a write with: done, refused, or failed.
constexpr int kWriteStatuses[] = {200, 201, 400, 404, 409, 500};

// What a run did, printed at its end: shows that saves, applies and checks were reached.
struct RunFigures {
  int inputs = 0;
  int savesFailed = 0;
  int appliesFailed = 0;
  int checks = 0;
};
RunFigures figures;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "record loaders: %s\n", what.c_str());
  std::abort();
}

std::optional<std::string> nonEmptyText(const json::object& record, std::string_view key) {
  const json::value* value = record.if_contains(key);
  if (!value || !value->is_string() || value->get_string().empty()) return std::nullopt;
  return std::string(value->get_string());
}

std::vector<const json::object*> recordsOf(const json::value& input) {
  std::vector<const json::object*> records;
  if (const auto* object = input.if_object()) records.push_back(object);
  if (const auto* array = input.if_array())
    for (const auto& item : *array)
      if (const auto* object = item.if_object(); object && records.size() < kMaximumRecords)
        records.push_back(object);
  return records;
}

// Loads every record into every entity, through the lookups the loaders use, and saves. The
// variant picks the loading call, so both are taken over a run.
void loadDirectly(FHFuzzStore& store, const std::vector<const json::object*>& records,
                  bool asNewRecords) {
  auto* context = store.mainContext();
  auto before = store.storedCounts();
  FHLoaderCache cache;
  for (const auto* record : records) {
    for (const auto& name : FHFuzzStore::loadedEntities()) {
      auto loaded = FHManagedObject::fetchOrCreateEntityWithRemoteID(
          store.entityNamed(name), nonEmptyText(*record, "id"),
          nonEmptyText(*record, "local_identifier"), context);
      if (!loaded) continue;
      if (asNewRecords)
        loaded->loadNewRecordFromDictionary(*record, &cache);
      else
        loaded->loadFromDictionary(*record, &cache);
    }
  }
  if (!context->hasChanges()) return;
  auto saveError = context->save();
  if (!saveError) return;
  ++figures.savesFailed;
  context->rollback();
  if (context->hasChanges()) fail("a rollback after a failed save left changes");
  if (store.storedCounts() != before) fail("a failed save changed the store");
}

json::value resultFor(const FHChange& sent, size_t index, const json::value& input,
                      const std::vector<const json::object*>& records) {
  if (sent.method() == "GET") return json::object{{"status", 200}, {"body", input}};
  int status = kWriteStatuses[(index + records.size()) % std::size(kWriteStatuses)];
  json::value body = records.empty() ? input : json::value(*records[index % records.size()]);
  return json::object{{"status", status}, {"body", std::move(body)}};
}

FHSyncManager::Changes answered(const FHSyncManager::Changes& sent, const json::value& input,
                                const std::vector<const json::object*>& records) {
  auto request = FHRequest::requestBatchSyncChanges(sent);
  if (!request) fail("no batch for the sent changes");
  json::array results;
  for (size_t i = 0; i < sent.size(); ++i)
    results.push_back(resultFor(*sent[i], i, input, records));
  request->setJsonResponseObject(json::value(json::object{{"results", std::move(results)}}));
  FHRequest::parseBatchAnswer(request);
  return request->changes();
}

// The sync's own way in: the pending writes answered with the input's records, and every
// collection read answered with the input itself.
void applyAsAnswers(FHFuzzStore& store, const json::value& input,
                    const std::vector<const json::object*>& records) {
  FHSyncManager::Changes sent;
  store.withSyncManager([&](FHSyncManager& manager) {
    sent = manager.createChangesWithGetCalls(false);
    if (sent.size() > kMaximumWrites) sent.resize(kMaximumWrites);
  });
  for (auto [entity, url] : kReads)
    sent.push_back(FHChange::changeWithRemoteID(std::nullopt, std::nullopt, "GET", url, false, {},
                                                store.entityNamed(entity), std::nullopt));
  auto answers = answered(sent, input, records);
  auto before = store.storedCounts();
  bool threw = false;
  store.withSyncManager([&](FHSyncManager& manager) {
    try {
      manager.applyChanges(answers);
    } catch (const std::exception&) {
      // Documented: an apply that fails saves nothing.
      threw = true;
    }
  });
  if (threw) ++figures.appliesFailed;
  if (threw && store.storedCounts() != before) fail("a failed apply changed the store");
}

void checkAndStartAfresh(FHFuzzStore& store) {
  store.readEverythingBack();
  store.checkIntegrity();
  store.startAfresh();
  ++figures.checks;
}

bool hasFlag(const std::vector<char*>& arguments, std::string_view flag) {
  for (char* argument : arguments)
    if (std::string_view(argument).rfind(flag, 0) == 0) return true;
  return false;
}

// Flags this target runs with unless the command line names them:
// - leaks are looked for once, at the end of the run: the store keeps what an input made until
//   the next wipe, so nearly every input allocates more than it frees, and libFuzzer would
//   scan the whole heap after each one (most of a run's time);
// - the dictionary of JSON syntax and member names: without it most mutations are no JSON.
void addDefaultFlags(int* argc, char*** argv) {
  static std::vector<char*> arguments(*argv, *argv + *argc);
  static char noLeakScans[] = "-detect_leaks=0";
  static std::string dictionary = std::string("-dict=") + FH_RECORD_LOADERS_DICTIONARY;
  if (!hasFlag(arguments, "-detect_leaks=")) arguments.push_back(noLeakScans);
  if (!hasFlag(arguments, "-dict=")) arguments.push_back(dictionary.data());
  *argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  *argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  addDefaultFlags(argc, argv);
  FHFuzzStore::shared();
  // The last inputs of a run are checked too (libFuzzer ends a run with exit()).
  std::atexit([] {
    FHFuzzStore::shared().finish();
    std::fprintf(stderr, "record loaders: inputs=%d saves_failed=%d applies_failed=%d checks=%d\n",
                 figures.inputs, figures.savesFailed, figures.appliesFailed, figures.checks + 1);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::error_code error;
  json::value input = json::parse(text, error);
  if (error) return 0;
  FHFuzzStore::confineAddresses(input);
  auto& store = FHFuzzStore::shared();
  auto records = recordsOf(input);
  loadDirectly(store, records, size % 2 == 1);
  applyAsAnswers(store, input, records);
  if (++figures.inputs % kInputsPerCheck == 0) checkAndStartAfresh(store);
  return 0;
}
