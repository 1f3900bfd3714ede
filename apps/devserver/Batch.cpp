// The batch call: operations in order, one result each. The operations up to the last write run
// on the writer in one transaction; those after it (the reads a sync sends last) run in a
// snapshot taken once the writes are committed, while the answer is being written. Once the
// answer holds the service's bound, further operations are not carried out.
#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "ConnectionScope.h"
#include "Service.h"
#include "ServiceInternal.h"

namespace devserver {

namespace {

// The answer is handed out in pieces of about this size.
constexpr size_t kPiece = 256 * 1024;

// One operation of a batch, or the reason it cannot be carried out.
struct Operation {
  Call call;
  std::optional<Reply> refused;
};

Operation readOperation(const json::value& op, const Call& batch) {
  Operation result;
  const json::object* o = op.if_object();
  const json::value* method = o ? o->if_contains("method") : nullptr;
  const json::value* url = o ? o->if_contains("url") : nullptr;
  if (!method || !method->is_string() || !url || !url->is_string()) {
    result.refused =
        errorReply(400, "bad_request", "an operation needs a \"method\" and a \"url\"");
    return result;
  }
  Call& sub = result.call;
  sub.method = std::string(method->as_string());
  std::transform(sub.method.begin(), sub.method.end(), sub.method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string target(url->as_string());
  if (auto q = target.find('?'); q != std::string::npos) {
    httplib::Params query;
    httplib::detail::parse_query_text(target.substr(q + 1), query);
    for (auto& [k, v] : query) sub.query.emplace(k, v);
    target.resize(q);
  }
  sub.path = target.substr(std::min(target.find_first_not_of('/'), target.size()));
  if (const auto* p = o->if_contains("params"); p && p->is_object()) sub.params = p->as_object();
  sub.bearerToken = batch.bearerToken;
  if (sub.path == "batch" || sub.path == "signup" || sub.path == "login") {
    result.refused =
        errorReply(400, "bad_request", "\"" + sub.path + "\" is not available in a batch");
  }
  return result;
}

}  // namespace

class Service::BatchAnswer : public AnswerStream {
 public:
  BatchAnswer(Service& service, std::vector<Operation> operations)
      : service_(service), operations_(std::move(operations)) {}

  // Carries out the operations before `end` at once; the caller holds the write lock, a
  // transaction and the writer's connection scope.
  void runOnWriter(Context& ctx, size_t end) {
    for (; next_ < end; ++next_) {
      const size_t mark = prefix_.size();
      Savepoint savepoint(service_.db());
      try {
        int status = begin(operations_[next_], ctx, prefix_, prefix_.size());
        if (current_) {
          while (current_->next(prefix_)) {
          }
          finishCurrent(prefix_);
        }
        if (status < 400) savepoint.release();
      } catch (const DatabaseError& e) {
        current_.reset();
        prefix_.resize(mark);
        --results_;
        begin(Operation{{}, errorReply(500, "unknown_error", e.what())}, ctx, prefix_,
              prefix_.size());
      }
    }
  }

  // The remaining operations run in `ctx`'s snapshot as the answer is written.
  void readLater(Context ctx) { ctx_ = std::move(ctx); }

  bool next(std::string& out) override {
    const size_t start = out.size();
    if (!opened_) {
      out += "{\"results\":[";
      out += prefix_;
      prefix_ = std::string();
      opened_ = true;
    }
    std::optional<ConnectionScope> scope;
    if (ctx_.snapshot) scope.emplace(service_, *ctx_.snapshot);
    while (out.size() - start < kPiece) {
      if (current_) {
        if (!current_->next(out)) finishCurrent(out);
        continue;
      }
      if (next_ == operations_.size()) {
        out += "]}";
        return false;
      }
      begin(operations_[next_++], ctx_, out, emitted_ + (out.size() - start));
    }
    emitted_ += out.size() - start;
    return true;
  }

 private:
  // Carries out one operation and writes its result, or the start of it when its body is a
  // collection still to be written (current_). Answers the operation's status.
  int begin(const Operation& op, Context& ctx, std::string& out, size_t emitted) {
    if (results_++) out += ',';
    Reply r;
    if (op.refused) {
      r = *op.refused;
    } else if (emitted >= service_.config_.maxBatchAnswerBytes) {
      r = errorReply(503, "service_down",
                     "the batch's answer is full: send this operation again in another batch");
    } else if (service_.config_.batchOperationFault && service_.config_.batchOperationFault()) {
      r = errorReply(500, "chaos_monkey", "injected fault");
    } else {
      r = service_.handleInContext(op.call, ctx);
      if (!r.contentType.empty()) {
        r = errorReply(400, "bad_request", "binary answers are not available in a batch");
      }
    }
    out += "{\"status\":";
    out += std::to_string(r.status);
    out += ",\"body\":";
    if (r.stream) {
      current_ = std::move(r.stream);
      currentHeaders_ = std::move(r.headers);
    } else {
      out += r.body;
      writeHeadersAndClose(out, r.headers);
    }
    return r.status;
  }

  void finishCurrent(std::string& out) {
    current_.reset();
    writeHeadersAndClose(out, currentHeaders_);
    currentHeaders_.clear();
  }

  static void writeHeadersAndClose(
      std::string& out, const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!headers.empty()) {
      out += ",\"headers\":";
      JsonOut w(out);
      w.beginObject();
      for (const auto& [k, v] : headers) w.key(k).string(v);
      w.endObject();
    }
    out += '}';
  }

  Service& service_;
  std::vector<Operation> operations_;
  Context ctx_;         // of the operations after the writes
  size_t next_ = 0;     // the next operation to carry out
  size_t results_ = 0;  // results written so far
  std::string prefix_;  // the results of the operations carried out on the writer
  size_t emitted_ = 0;  // bytes of results handed out so far
  bool opened_ = false;
  std::shared_ptr<AnswerStream> current_;
  std::vector<std::pair<std::string, std::string>> currentHeaders_;
};

Reply Service::handleBatch(const Call& call) {
  const auto* ops = call.params.if_contains("ops");
  if (!ops || !ops->is_array()) fail(400, "bad_request", "\"ops\" must be an array");
  if (ops->as_array().size() > kMaxBatchOperations) {
    fail(400, "bad_request",
         "a batch holds at most " + std::to_string(kMaxBatchOperations) + " operations");
  }
  std::vector<Operation> operations;
  size_t writesEnd = 0;  // one past the last operation that may write
  for (const auto& op : ops->as_array()) {
    operations.push_back(readOperation(op, call));
    if (!operations.back().refused && operations.back().call.method != "GET") {
      writesEnd = operations.size();
    }
  }
  const size_t count = operations.size();
  auto answer = std::make_shared<BatchAnswer>(*this, std::move(operations));
  if (writesEnd > 0) {
    std::lock_guard lock(mutex_);
    ConnectionScope scope(*this);
    Transaction tx(db());
    Context ctx;
    authenticate(call, ctx);
    requireUser(ctx);
    answer->runOnWriter(ctx, writesEnd);
    commit(tx);
  }
  if (writesEnd < count || writesEnd == 0) {
    Context ctx;
    ctx.snapshot = openSnapshot();
    ConnectionScope scope(*this, *ctx.snapshot);
    authenticate(call, ctx);
    if (writesEnd == 0) requireUser(ctx);
    answer->readLater(std::move(ctx));
  }
  Reply reply;
  reply.stream = std::move(answer);
  return reply;
}

}  // namespace devserver
