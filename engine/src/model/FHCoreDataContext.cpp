#include "fhapi/FHCoreDataContext.h"

#include <system_error>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "model/FHEngineModel.h"
#include "model/FHSecrets.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHPaths.h"
#include "platform/FHReport.h"
#include "store/FHContextState.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace {

// Class-level state shared by the instance and every context it makes. One lock guards it
// all; reset() holds it while it wipes and reopens the store.
struct Shared {
  std::mutex lock;
  std::shared_ptr<const FHManagedObjectModel> model;
  std::shared_ptr<FHPersistentStoreCoordinator> coordinator;
  FHCoreDataContext::ModifiedObjectsAnnouncer announcer;
};

Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

void defaultAnnouncer(const std::set<std::string>& classes, const std::vector<FHObjectID>& ids,
                      bool triggeredOnClient) {
  FHNotification note;
  note.name = "FHNotificationAPIModifiedObjectIDsKey";
  FHValue::Array classList(classes.begin(), classes.end());
  FHValue::Array uris;
  uris.reserve(ids.size());
  for (auto& id : ids) uris.emplace_back(id.URIRepresentation());
  note.userInfo["classes"] = FHValue(std::move(classList));
  note.userInfo["objectIDs"] = FHValue(std::move(uris));
  note.userInfo["triggeredOnClient"] = FHValue(triggeredOnClient);
  note.payload = ids;
  FHNotificationCenter::defaultCenter().postOnMainThread(std::move(note));
}

void deleteDatabaseLocked(Shared& s) {
  // The records' secrets go with them, whatever kind of store held the records.
  FHRemoveAllRecordSecrets();
  if (s.coordinator && s.coordinator->storeType() == kFHInMemoryStoreType) return;
  auto url = FHCoreDataContext::persistentStoreURL();
  if (!url) return;
  std::error_code ec;
  // The log files go with the database: a fresh file must not pick up an old log.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(url->string() + suffix, ec);
  std::filesystem::remove(FHPersistentStoreCoordinator::damageMarkerPath(*url), ec);
}

void forgetSyncMarkers() {
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
}

// Why a store that failed to open stays closed for this run, for the report.
std::string closedReason(FHPersistentStoreCoordinator::OpenFailure failure) {
  using Failure = FHPersistentStoreCoordinator::OpenFailure;
  switch (failure) {
    case Failure::Busy:
      return "another process holds it";
    case Failure::NoAccess:
      return "it may not be opened or written (permissions)";
    case Failure::NoSpace:
      return "the disk is full or failing";
    case Failure::Incompatible:
      return "it was written by another (newer) model";
    case Failure::NotADatabase:
    case Failure::Corrupt:
      return "it is damaged and was not moved aside";
    case Failure::Other:
      break;
  }
  return "it cannot be opened";
}

// Keeps a damaged store beside the new one, under a time-stamped name; never deletes it.
bool moveDamagedStoreAside(const std::filesystem::path& url, const std::string& why) {
  std::string problem;
  auto moved = FHPersistentStoreCoordinator::moveStoreAside(url, &problem);
  if (!moved) {
    FH_ELOG("The damaged store could not be moved aside and is left as it is", url.string(),
            problem);
    return false;
  }
  FH_ELOG("The damaged store was moved aside; a new store is made", moved->string(), why);
  forgetSyncMarkers();  // the new store holds nothing the markers speak of
  return true;
}

// A save of an earlier run met a damaged page and left a marker: the file is checked before
// it is trusted again.
void checkMarkedStore(const std::filesystem::path& url) {
  std::error_code ec;
  auto marker = FHPersistentStoreCoordinator::damageMarkerPath(url);
  if (!std::filesystem::exists(marker, ec)) return;
  std::string findings;
  switch (FHPersistentStoreCoordinator::checkIntegrity(url, &findings)) {
    case FHPersistentStoreCoordinator::Integrity::Intact:
      std::filesystem::remove(marker, ec);
      return;
    case FHPersistentStoreCoordinator::Integrity::Damaged:
      moveDamagedStoreAside(url, "integrity check: " + findings);
      return;
    case FHPersistentStoreCoordinator::Integrity::Unknown:
      return;  // the marker stays: the next launch checks again
  }
}

// Only a file that is no database, or fails its integrity check, may be replaced.
bool mayReplace(const std::filesystem::path& url, const FHStoreError& error) {
  using Failure = FHPersistentStoreCoordinator::OpenFailure;
  switch (FHPersistentStoreCoordinator::classifyOpenFailure(error)) {
    case Failure::NotADatabase:
      return true;
    case Failure::Corrupt:
      return FHPersistentStoreCoordinator::checkIntegrity(url, nullptr) ==
             FHPersistentStoreCoordinator::Integrity::Damaged;
    default:
      return false;
  }
}

// Opens the store. A file that fails to open for any passing reason (a lock, permissions, a
// full disk, a newer model) is left exactly as it is and the store is invalid for this run;
// only a damaged file is moved aside for a new store.
void openStoreLocked(Shared& s) {
  if (s.coordinator || !s.model) return;
  auto url = FHCoreDataContext::persistentStoreURL();
  auto type = FHAppConfig::persistentStoreType();
  auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(s.model);
  auto metadata =
      url ? FHPersistentStoreCoordinator::metadataForPersistentStore(*url) : std::nullopt;
  if (!metadata || !coordinator->isConfigurationCompatibleWithStoreMetadata(*metadata))
    forgetSyncMarkers();
  bool onFile = url && type == kFHSQLiteStoreType;
  if (onFile) checkMarkedStore(*url);
  std::filesystem::path path = url.value_or(std::filesystem::path());
  auto error = coordinator->addPersistentStore(type, path);
  if (error && onFile && mayReplace(*url, *error) &&
      moveDamagedStoreAside(*url, error->description())) {
    coordinator = std::make_shared<FHPersistentStoreCoordinator>(s.model);
    error = coordinator->addPersistentStore(type, path);
  }
  if (error) {
    auto reason = closedReason(FHPersistentStoreCoordinator::classifyOpenFailure(*error));
    FH_ELOG("The store is left as it is and stays closed for this run: " + reason,
            path.empty() ? type : path.string(), error->description());
    return;
  }
  s.coordinator = std::move(coordinator);
}

}  // namespace

struct FHCoreDataContext::Impl {
  FHManagedObjectContext::Ptr main;  // guarded by shared().lock
  FHNotificationCenter::Token observer = 0;
};

FHCoreDataContext& FHCoreDataContext::shared() {
  static FHCoreDataContext* instance = new FHCoreDataContext();
  return *instance;
}

FHCoreDataContext::FHCoreDataContext() : impl_(std::make_unique<Impl>()) {
  initialiseManagedObjectModel();
  initialisePersistentStoreCoordinator();
  impl_->observer = FHNotificationCenter::defaultCenter().addObserver(
      kFHContextDidSaveNotification, nullptr,
      [this](const FHNotification& n) { contextDidSave(n); });
}

FHCoreDataContext::~FHCoreDataContext() {
  FHNotificationCenter::defaultCenter().removeObserver(impl_->observer);
}

void FHCoreDataContext::initialiseManagedObjectModel() {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  if (!s.model) s.model = FHEngineModel();
}

void FHCoreDataContext::initialisePersistentStoreCoordinator() {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  openStoreLocked(s);
}

void FHCoreDataContext::deleteDatabase() {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  deleteDatabaseLocked(s);
}

std::optional<std::filesystem::path> FHCoreDataContext::persistentStoreURL() {
  auto dir = FHAppConfig::appSupportDir();
  if (!dir) return std::nullopt;
  return *dir / (std::string(kFHApplicationDatabaseModelFileName) + ".sqlite");
}

std::string FHCoreDataContext::externalRecordsDirectory() {
  std::filesystem::path base = FHPaths::cacheHome();
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
  }
  return (base / "Metadata/CoreData/com.fernhollow.Quillo").string();
}

void FHCoreDataContext::setModifiedObjectsAnnouncer(ModifiedObjectsAnnouncer announcer) {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  s.announcer = std::move(announcer);
}

std::shared_ptr<FHPersistentStoreCoordinator> FHCoreDataContext::persistentStoreCoordinator()
    const {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  return s.coordinator;
}

bool FHCoreDataContext::isPersistentStoreValid() const {
  return persistentStoreCoordinator() != nullptr;
}

FHManagedObjectContext::Ptr FHCoreDataContext::mainContextPtr() {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  if (impl_->main || !s.coordinator) return impl_->main;
  FH_ASSERT(FHIsMainThread(), nullptr, "Main MOC must be created in main thread.");
  auto context = FHManagedObjectContext::fh_contextWithConcurrencyType(FHMainQueueConcurrencyType);
  context->setName("main");
  context->setPersistentStoreCoordinator(s.coordinator);
  context->setKeepsSnapshotBetweenMerges(true);
  impl_->main = context;
  return context;
}

FHManagedObjectContext* FHCoreDataContext::managedObjectContext() {
  return mainContextPtr().get();
}

FHManagedObjectContext::Ptr FHCoreDataContext::createWorkerManagedObjectContext() {
  auto coordinator = persistentStoreCoordinator();
  if (!coordinator) return nullptr;
  auto context =
      FHManagedObjectContext::fh_contextWithConcurrencyType(FHPrivateQueueConcurrencyType);
  context->setName("worker");
  context->setPersistentStoreCoordinator(std::move(coordinator));
  return context;
}

void FHCoreDataContext::saveChanges() {
  FH_ASSERT(FHIsMainThread(), nullptr,
            "Main MOC must only be called in context of main thread (not thread safe)");
  if (auto main = mainContextPtr()) (void)main->save();
}

void FHCoreDataContext::deleteObject(const FHManagedObject::Ptr& object) {
  auto main = mainContextPtr();
  auto target = object;
  if (!object || object->managedObjectContext() != main.get()) {
    FH_ALOG("Object must be in the main MOC.");
    // The same record as the main context knows it; a record that exists only in another
    // context (never saved) has nothing to delete here.
    target = main && object ? std::dynamic_pointer_cast<FHManagedObject>(
                                  main->existingObjectWithID(object->objectID()))
                            : nullptr;
  }
  FH_ASSERT(FHIsMainThread(), nullptr,
            "Main MOC must only be called in context of main thread (not thread safe)");
  if (main && target) main->deleteObject(target);
}

void FHCoreDataContext::reset() {
  auto& s = ::shared();
  FHManagedObjectContext::Ptr dropped;
  {
    std::lock_guard lock(s.lock);
    // Contexts made before the reset (workers connect lazily) must not reach the new store.
    if (s.coordinator) s.coordinator->retire();
    bool inMemory = s.coordinator && s.coordinator->storeType() == kFHInMemoryStoreType;
    deleteDatabaseLocked(s);
    dropped = std::move(impl_->main);
    s.model.reset();
    s.coordinator.reset();
    s.model = FHEngineModel();
    // A file that could not be removed still holds the old account's records: opening it
    // again would hand them to the next account, so the store stays closed instead.
    auto url = persistentStoreURL();
    std::error_code ec;
    if (!inMemory && url && std::filesystem::exists(*url, ec))
      FH_ELOG("The store could not be removed and stays closed", url->string(), "(null)");
    else
      openStoreLocked(s);
  }
  // The old main context goes outside the lock: its records are detached and read as empty.
  dropped.reset();
}

void FHCoreDataContext::mergeContextChanges(std::shared_ptr<const FHContextDidSaveNotice> notice) {
  FHManagedObjectContext::Ptr main;
  {
    auto& s = ::shared();
    std::lock_guard lock(s.lock);
    main = impl_->main;
  }
  if (!main || !notice) return;
  if (!main->operationQueue()) {
    FH_ALOG(
        "Context does not support performBlock:, run iOS 5 or create a FHManagedObjectContext!");
    return;
  }
  std::weak_ptr<FHManagedObjectContext> weak = main;
  main->performBlock([weak, notice] {
    if (auto context = weak.lock()) context->mergeChangesFromContextDidSaveNotice(*notice);
  });
}

void FHCoreDataContext::contextDidSave(const FHNotification& notification) {
  auto notice = std::any_cast<std::shared_ptr<const FHContextDidSaveNotice>>(&notification.payload);
  if (!notice || !*notice) return;
  auto& n = **notice;
  FHManagedObjectContext::Ptr main;
  std::shared_ptr<FHPersistentStoreCoordinator> coordinator;
  ModifiedObjectsAnnouncer announcer;
  {
    auto& s = ::shared();
    std::lock_guard lock(s.lock);
    main = impl_->main;
    coordinator = s.coordinator;
    announcer = s.announcer ? s.announcer : defaultAnnouncer;
  }
  // Saves of contexts over another store (tests, tools) are none of the main context's
  // business. The saving context is read on its own thread, where this runs.
  if (!coordinator || !n.context || n.context->persistentStoreCoordinator() != coordinator) return;

  std::vector<const FHStoredObject*> all;
  all.reserve(n.insertedObjects.size() + n.updatedObjects.size() + n.deletedObjects.size());
  for (auto list : {&n.insertedObjects, &n.updatedObjects, &n.deletedObjects})
    for (auto& r : *list) all.push_back(r.get());
  std::vector<FHObjectID> ids;
  ids.reserve(all.size());
  for (auto r : all)
    if (!r->isFault() && r->managedObjectContext()) ids.push_back(r->objectID());

  if (n.context != main.get()) {
    // Only plain values cross to the main thread; the records stay with their context.
    auto plain = std::make_shared<FHContextDidSaveNotice>();
    plain->context = n.context;
    plain->inserted = n.inserted;
    plain->updated = n.updated;
    plain->deleted = n.deleted;
    if (FHDispatchQueue::main()->isCurrent())
      mergeContextChanges(plain);
    else
      FHDispatchAsyncMain([this, plain] { mergeContextChanges(plain); });
  }
  std::set<std::string> classes;
  // Records come grouped by entity: a name is made once per run of one entity.
  const FHEntityDescription* last = nullptr;
  for (auto r : all)
    if (r->entity() && r->entity() != last) {
      last = r->entity();
      classes.insert("FH" + last->name());
    }
  if (ids.empty()) return;
  announcer(classes, ids, FHIsMainThread());
}

std::map<std::string, const FHEntityDescription*> FHCoreDataContext::entities() const {
  auto& s = ::shared();
  std::lock_guard lock(s.lock);
  if (!s.model) {
    FH_ALOG("NSManagedObjectModel must be initialised!");
    return {};
  }
  return s.model->entitiesByName();
}

FHObjectID FHCoreDataContext::objectIDForURI(const FHURI& uri) const {
  auto coordinator = persistentStoreCoordinator();
  return coordinator ? coordinator->managedObjectIDForURIRepresentation(uri) : FHObjectID();
}
