// The service's connections: one writer, reading connections in snapshots of their own, and the
// connection each call on a thread runs on.
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "ConnectionScope.h"
#include "Service.h"
#include "ServiceInternal.h"

namespace devserver {

namespace {

// Reading connections kept open for later calls; more than this many at once are closed after
// their call.
constexpr size_t kMaxIdleReaders = 64;

thread_local CurrentConnection tlsConnection;

}  // namespace

class Service::ReadSnapshot {
 public:
  explicit ReadSnapshot(Service& service) : service_(service) {
    {
      std::lock_guard lock(service_.readersMutex_);
      if (!service_.idleReaders_.empty()) {
        db_ = std::move(service_.idleReaders_.back());
        service_.idleReaders_.pop_back();
      }
    }
    if (!db_) db_ = std::make_unique<Database>(service_.path_, DatabaseRole::Reader);
    // The snapshot starts with the first read inside the transaction: the marker's.
    db_->prepare("BEGIN")->run();
    auto q = db_->prepare("SELECT value FROM meta WHERE key = 'last_seq'");
    seq_ = q->step() ? q->int64(0) : 0;
  }

  ~ReadSnapshot() {
    try {
      db_->prepare("COMMIT")->run();
    } catch (const DatabaseError&) {
      return;  // a connection in an unknown state is closed, not kept
    }
    std::lock_guard lock(service_.readersMutex_);
    if (service_.idleReaders_.size() < kMaxIdleReaders) {
      service_.idleReaders_.push_back(std::move(db_));
    }
  }

  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  Database& db() { return *db_; }
  std::int64_t seq() const { return seq_; }

 private:
  Service& service_;
  std::unique_ptr<Database> db_;
  std::int64_t seq_ = 0;
};

Service::ConnectionScope::ConnectionScope(Service& service) : previous_(tlsConnection) {
  tlsConnection = {&service, service.writer_.get(), nullptr};
}

Service::ConnectionScope::ConnectionScope(Service& service, ReadSnapshot& snapshot)
    : previous_(tlsConnection) {
  tlsConnection = {&service, &snapshot.db(), &snapshot};
}

Service::ConnectionScope::~ConnectionScope() {
  tlsConnection = previous_;
}

Database& Service::db() {
  if (tlsConnection.service != this || !tlsConnection.db) {
    throw std::logic_error("a service call without a connection");
  }
  return *tlsConnection.db;
}

bool Service::writing() const {
  return tlsConnection.service == this && tlsConnection.db && !tlsConnection.snapshot;
}

std::int64_t Service::visibleSeq() {
  if (writing()) return lastSeq_;
  db();  // checks that the call runs on a connection of this service
  return static_cast<const ReadSnapshot*>(tlsConnection.snapshot)->seq();
}

std::shared_ptr<Service::ReadSnapshot> Service::openSnapshot() {
  return std::make_shared<ReadSnapshot>(*this);
}

void Service::commit(Transaction& tx) {
  db().prepare("UPDATE meta SET value = ?1 WHERE key = 'last_seq'")->bind(1, lastSeq_).run();
  tx.commit();
}

namespace {

std::string makeTemporaryFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillo-devserver-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

}  // namespace

Service::Service(const std::string& dbPath, Config config) : config_(std::move(config)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  if (dbPath.empty()) {
    temporaryFolder_ = makeTemporaryFolder();
    path_ = temporaryFolder_ + "/service.db";
  } else {
    path_ = dbPath;
  }
  try {
    writer_ = std::make_unique<Database>(
        path_, dbPath.empty() ? DatabaseRole::PrivateWriter : DatabaseRole::Writer);
    std::lock_guard lock(mutex_);
    ConnectionScope scope(*this);
    Transaction tx(*writer_);
    createSchema();
    commit(tx);
  } catch (...) {
    writer_.reset();
    if (!temporaryFolder_.empty()) std::filesystem::remove_all(temporaryFolder_);
    throw;
  }
}

Service::~Service() {
  idleReaders_.clear();
  writer_.reset();
  if (!temporaryFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryFolder_, ignored);
  }
}

}  // namespace devserver
