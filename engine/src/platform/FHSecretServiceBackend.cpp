// The Secret Service side of FHCredentialStore, through libsecret.
//
// libsecret's own blocking calls wait as long as the service likes (25 s for an unanswered D-Bus
// call, longer for a prompt), and its shared proxy lives on the process's shared session
// connection. So every call here is started asynchronously on a main context of this backend's
// own, over a connection of its own, and waited for with a time-out: the call is cancelled when
// the time-out passes, and abandoned if even the cancellation does not end it in another
// time-out.
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

#include "platform/FHCredentialBackends.h"
#include "platform/FHCredentialStore.h"

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kFolderAttribute = "folder";
constexpr const char* kKeyAttribute = "key";

const SecretSchema* credentialSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = FHCredentialStore::kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kFolderAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct TableUnref {
  void operator()(GHashTable* table) const {
    if (table) g_hash_table_unref(table);
  }
};
struct VariantUnref {
  void operator()(GVariant* variant) const {
    if (variant) g_variant_unref(variant);
  }
};
struct ValueUnref {
  void operator()(SecretValue* value) const {
    if (value) secret_value_unref(value);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Makes `context` the thread's default while it lives, so asynchronous calls started meanwhile
// complete on it.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

// One asynchronous call, waited for on the backend's context with the time-out described above.
// Pass cancellable(), onReady and userData() to the call, then wait().
class PendingCall {
 public:
  PendingCall(GMainContext* context, std::chrono::milliseconds timeout)
      : context_(context), timeout_(timeout), record_(new Record) {
    record_->cancellable = g_cancellable_new();
  }
  ~PendingCall() {
    if (record_) freeRecord(record_);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  GCancellable* cancellable() const { return record_->cancellable; }
  // The completion to pass to the call, with userData().
  static void onReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* record = static_cast<Record*>(data);
    if (record->abandoned) {
      freeRecord(record);
      return;
    }
    record->result = G_ASYNC_RESULT(g_object_ref(result));
    record->finished = true;
  }
  gpointer userData() const { return record_; }

  // The result (owned by this object) once the call finished; nullptr when it was abandoned.
  GAsyncResult* wait() {
    bool gaveUp = false;
    GSource* cancelTimer = startTimer(1, &PendingCall::cancelNow, record_->cancellable);
    GSource* giveUpTimer = startTimer(2, &PendingCall::raiseFlag, &gaveUp);
    while (!record_->finished && !gaveUp) g_main_context_iteration(context_, TRUE);
    stopTimer(cancelTimer);
    stopTimer(giveUpTimer);
    if (record_->finished) return record_->result;
    // The completion, should it ever come, frees the record alone.
    record_->abandoned = true;
    record_ = nullptr;
    return nullptr;
  }

 private:
  struct Record {
    GCancellable* cancellable = nullptr;
    GAsyncResult* result = nullptr;
    bool finished = false;
    bool abandoned = false;
  };

  static void freeRecord(Record* record) {
    if (record->result) g_object_unref(record->result);
    g_object_unref(record->cancellable);
    delete record;
  }
  static gboolean cancelNow(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
  }
  static gboolean raiseFlag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }

  GSource* startTimer(int timeouts, GSourceFunc function, gpointer data) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_.count() * timeouts));
    g_source_set_callback(timer, function, data, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }
  static void stopTimer(GSource* timer) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  GMainContext* context_;
  std::chrono::milliseconds timeout_;
  Record* record_;
};

// The failure text of a finished call; a cancellation is our time-out.
std::string failureText(const GError* error, std::chrono::milliseconds timeout) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return "no answer within " + std::to_string(timeout.count()) + " ms";
  }
  return error && error->message ? error->message : "unknown failure";
}

std::string abandonedText(std::chrono::milliseconds timeout) {
  return "no answer within " + std::to_string(2 * timeout.count()) + " ms, even when cancelled";
}

bool isText(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// libsecret's service proxy always lives on the process's shared session connection: its
// constructor overwrites the bus type and flags it is given. This subclass puts back what the
// backend asked for (the connection it was given, no start of a service on demand), and
// refuses prompts: a keyring that has to be unlocked first is left to its owner, instead of a
// dialog that the time-out would take away again a moment later.
struct FHEngineSecretService {
  SecretService parent;
};
struct FHEngineSecretServiceClass {
  SecretServiceClass parent_class;
};

GType fh_engine_secret_service_get_type();
G_DEFINE_TYPE(FHEngineSecretService, fh_engine_secret_service, SECRET_TYPE_SERVICE)

GObject* constructOnGivenConnection(GType type, guint count, GObjectConstructParam* params) {
  GObject* object =
      G_OBJECT_CLASS(fh_engine_secret_service_parent_class)->constructor(type, count, params);
  // Construct-only properties may still be set while the object is being constructed. Only
  // what libsecret got wrong is set again: a string property set twice would leak.
  g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, "g-flags",
               G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr);
  return object;
}

constexpr const char* kPromptRefused =
    "the keyring asks to be unlocked; the engine does not prompt";

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                           GError** error) {
  g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, kPromptRefused);
  return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*,
                       GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(self, cancellable, callback, data);
  g_task_return_new_error(task, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s", kPromptRefused);
  g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void fh_engine_secret_service_class_init(FHEngineSecretServiceClass* serviceClass) {
  G_OBJECT_CLASS(serviceClass)->constructor = constructOnGivenConnection;
  SecretServiceClass* secretClass = SECRET_SERVICE_CLASS(serviceClass);
  secretClass->prompt_sync = refusePromptSync;
  secretClass->prompt_async = refusePromptAsync;
  secretClass->prompt_finish = refusePromptFinish;
}

void fh_engine_secret_service_init(FHEngineSecretService*) {}

}  // namespace

struct FHSecretServiceBackend::Connection {
  Connection(std::string folder, std::chrono::milliseconds timeout)
      : folder(std::move(folder)), timeout(timeout), context(g_main_context_new()) {}
  ~Connection() {
    {
      ContextScope scope(context);
      if (service) g_object_unref(service);
      if (bus) {
        g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
        g_object_unref(bus);
      }
      // Lets go of what the closed proxy and connection still had queued on the context.
      for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
      }
    }
    g_main_context_unref(context);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A private connection: never the process's shared one, and closing it never ends the
  // process (exit-on-close is off for connections made this way).
  std::optional<std::string> openBus(const char* address) {
    PendingCall call(context, timeout);
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, call.cancellable(), PendingCall::onReady, call.userData());
    GAsyncResult* result = call.wait();
    if (!result) return abandonedText(timeout);
    GError* error = nullptr;
    bus = g_dbus_connection_new_for_address_finish(result, &error);
    ErrorPtr owned(error);
    if (!bus) return failureText(error, timeout);
    return std::nullopt;
  }

  // Asked of the bus rather than left to the proxy: a bus may start a service for its name on
  // demand, which can wait on a prompt far longer than the time-out.
  std::optional<std::string> checkServiceOwner() {
    PendingCall call(context, timeout);
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()),
                           call.cancellable(), PendingCall::onReady, call.userData());
    GAsyncResult* result = call.wait();
    if (!result) return abandonedText(timeout);
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(bus, result, &error));
    ErrorPtr owned(error);
    if (!reply) return failureText(error, timeout);
    gboolean hasOwner = FALSE;
    g_variant_get(reply.get(), "(b)", &hasOwner);
    if (!hasOwner) return std::string("no owner of ") + kServiceName;
    return std::nullopt;
  }

  // The proxy's start reads the service's properties and opens a session: the first real
  // answers of the service. A proxy that is not on our connection, or not for the name whose
  // owner was checked, does not count.
  std::optional<std::string> openService() {
    PendingCall call(context, timeout);
    // The name, object path and interface come from libsecret's own constructor.
    g_async_initable_new_async(fh_engine_secret_service_get_type(), G_PRIORITY_DEFAULT,
                               call.cancellable(), PendingCall::onReady, call.userData(),
                               "g-connection", bus, "flags", SECRET_SERVICE_OPEN_SESSION, nullptr);
    GAsyncResult* result = call.wait();
    if (!result) return abandonedText(timeout);
    GError* error = nullptr;
    std::unique_ptr<GObject, ObjectUnref> source(g_async_result_get_source_object(result));
    GObject* made = g_async_initable_new_finish(G_ASYNC_INITABLE(source.get()), result, &error);
    ErrorPtr owned(error);
    if (!made) return failureText(error, timeout);
    service = SECRET_SERVICE(made);
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    if (g_dbus_proxy_get_connection(proxy) != bus ||
        g_strcmp0(g_dbus_proxy_get_name(proxy), kServiceName) != 0) {
      return std::string("the service proxy is not the one the owner check was made for");
    }
    return std::nullopt;
  }

  TablePtr attributes(const std::string* key) const {
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup(kFolderAttribute), g_strdup(folder.c_str()));
    if (key) g_hash_table_insert(table.get(), g_strdup(kKeyAttribute), g_strdup(key->c_str()));
    return table;
  }

  const std::string folder;
  const std::chrono::milliseconds timeout;
  GMainContext* const context;
  GDBusConnection* bus = nullptr;
  SecretService* service = nullptr;
};

std::unique_ptr<FHSecretServiceBackend> FHSecretServiceBackend::connect(
    const std::string& folder, std::chrono::milliseconds timeout) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address || !isText(folder)) return nullptr;
  auto connection = std::make_unique<Connection>(folder, timeout);
  ContextScope scope(connection->context);
  if (connection->openBus(address) || connection->checkServiceOwner() ||
      connection->openService()) {
    return nullptr;
  }
  return std::unique_ptr<FHSecretServiceBackend>(new FHSecretServiceBackend(std::move(connection)));
}

FHSecretServiceBackend::FHSecretServiceBackend(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

FHSecretServiceBackend::~FHSecretServiceBackend() = default;

FHSecretServiceBackend::Answer FHSecretServiceBackend::lookup(const std::string& key) {
  Connection& c = *connection_;
  if (!isText(key)) return {"the key is not UTF-8 text", std::nullopt};
  ContextScope scope(c.context);
  TablePtr attributes = c.attributes(&key);
  PendingCall call(c.context, c.timeout);
  secret_service_lookup(c.service, credentialSchema(), attributes.get(), call.cancellable(),
                        PendingCall::onReady, call.userData());
  GAsyncResult* result = call.wait();
  if (!result) return {abandonedText(c.timeout), std::nullopt};
  GError* error = nullptr;
  ValuePtr value(secret_service_lookup_finish(c.service, result, &error));
  ErrorPtr owned(error);
  if (error) return {failureText(error, c.timeout), std::nullopt};
  if (!value) return {};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return {std::nullopt, std::string(bytes, length)};
}

FHSecretServiceBackend::Answer FHSecretServiceBackend::store(const std::string& key,
                                                             const std::string& secret) {
  Connection& c = *connection_;
  if (!isText(key)) return {"the key is not UTF-8 text", std::nullopt};
  ContextScope scope(c.context);
  TablePtr attributes = c.attributes(&key);
  PendingCall call(c.context, c.timeout);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  std::string label = "Secret \"" + key + "\" of " + c.folder;
  // No collection: the service's default one, which lasts beyond the session.
  secret_service_store(c.service, credentialSchema(), attributes.get(), nullptr, label.c_str(),
                       value.get(), call.cancellable(), PendingCall::onReady, call.userData());
  GAsyncResult* result = call.wait();
  if (!result) return {abandonedText(c.timeout), std::nullopt};
  GError* error = nullptr;
  bool stored = secret_service_store_finish(c.service, result, &error);
  ErrorPtr owned(error);
  if (!stored) return {failureText(error, c.timeout), std::nullopt};
  return {};
}

namespace {

// Removes the folder's items that match `attributes`; nothing matching is no failure.
FHSecretServiceBackend::Answer clearMatching(SecretService* service, GMainContext* context,
                                             std::chrono::milliseconds timeout,
                                             GHashTable* attributes) {
  ContextScope scope(context);
  PendingCall call(context, timeout);
  secret_service_clear(service, credentialSchema(), attributes, call.cancellable(),
                       PendingCall::onReady, call.userData());
  GAsyncResult* result = call.wait();
  if (!result) return {abandonedText(timeout), std::nullopt};
  GError* error = nullptr;
  secret_service_clear_finish(service, result, &error);
  ErrorPtr owned(error);
  if (error) return {failureText(error, timeout), std::nullopt};
  return {};
}

}  // namespace

FHSecretServiceBackend::Answer FHSecretServiceBackend::clear(const std::string& key) {
  Connection& c = *connection_;
  if (!isText(key)) return {"the key is not UTF-8 text", std::nullopt};
  TablePtr attributes = c.attributes(&key);
  return clearMatching(c.service, c.context, c.timeout, attributes.get());
}

FHSecretServiceBackend::Answer FHSecretServiceBackend::clearAll() {
  Connection& c = *connection_;
  TablePtr attributes = c.attributes(nullptr);
  return clearMatching(c.service, c.context, c.timeout, attributes.get());
}
