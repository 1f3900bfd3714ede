// Which trouble meets each batch call on its way through the proxy. What a test asks for by
// hand (fail the next few, hold the next one) comes first; the rest is picked by seeded dice
// from a mix, so a run can be replayed from its seed. The plan counts what it picked, by kind.
//
// Not safe to share between threads by itself: the proxy calls it under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace e2e {

enum class Fault { None, Error500, Error503, RateLimited, Reset, Stall, Truncated, AnswerLost };

inline const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::Error500:
      return "500";
    case Fault::Error503:
      return "503";
    case Fault::RateLimited:
      return "429";
    case Fault::Reset:
      return "reset";
    case Fault::Stall:
      return "stall";
    case Fault::Truncated:
      return "truncated";
    case Fault::AnswerLost:
      return "answer_lost";
  }
  return "?";
}

// How often each fault meets a batch call; the rest pass on.
struct FaultMix {
  double error500 = 0;
  double error503 = 0;
  double rateLimited = 0;
  double reset = 0;
  double truncated = 0;
  double answerLost = 0;
  double answerLostAsReset = 0.5;  // of the lost answers, the share lost by a closed connection
  size_t stallsLeft = 0;  // stalls are slow (past the device's time-out): a count, not a rate
  double stallRate = 0;
  std::chrono::seconds stallFor{0};
};

// Where a held batch call waits.
enum class HoldAt {
  Call,    // before the service sees it
  Answer,  // after the service has carried it out
};

// What happens to one batch call.
struct BatchPlan {
  Fault fault = Fault::None;
  bool lostByReset = false;  // an answer lost by a closed connection, else by a 503 in its place
  std::chrono::seconds stallFor{0};
  std::optional<HoldAt> hold;
};

class FaultPlan {
 public:
  explicit FaultPlan(std::uint64_t seed) : dice_(seed) {}

  void setMix(const FaultMix& mix) { mix_ = mix; }
  // After the next `skip` batch calls, `count` are answered with a 503 and not passed on.
  void failNextBatches(size_t count, size_t skip) {
    batchesToPass_ = skip;
    batchesToFail_ = count;
  }
  // The next batch call that is not failed by hand waits at `where`.
  void holdNextBatch(HoldAt where) { holdArmed_ = where; }

  BatchPlan next() {
    BatchPlan plan;
    if (failsByHand()) {
      plan.fault = Fault::Error503;
    } else {
      plan.hold = std::exchange(holdArmed_, std::nullopt);
      plan.fault = rolled();
      plan.lostByReset = plan.fault == Fault::AnswerLost && roll(mix_.answerLostAsReset);
      plan.stallFor = mix_.stallFor;
    }
    if (plan.fault != Fault::None) ++faults_[faultName(plan.fault)];
    return plan;
  }

  // The faults picked so far, by name.
  const std::map<std::string, size_t>& faults() const { return faults_; }

 private:
  bool failsByHand() {
    if (batchesToFail_ == 0) return false;
    if (batchesToPass_ > 0) {
      --batchesToPass_;
      return false;
    }
    --batchesToFail_;
    return true;
  }

  Fault rolled() {
    if (mix_.stallsLeft > 0 && roll(mix_.stallRate)) {
      --mix_.stallsLeft;
      return Fault::Stall;
    }
    const std::pair<double, Fault> table[] = {
        {mix_.error500, Fault::Error500},       {mix_.error503, Fault::Error503},
        {mix_.rateLimited, Fault::RateLimited}, {mix_.reset, Fault::Reset},
        {mix_.truncated, Fault::Truncated},     {mix_.answerLost, Fault::AnswerLost}};
    double at = std::uniform_real_distribution<double>(0, 1)(dice_);
    for (const auto& [rate, kind] : table) {
      if (at < rate) return kind;
      at -= rate;
    }
    return Fault::None;
  }

  bool roll(double rate) { return std::uniform_real_distribution<double>(0, 1)(dice_) < rate; }

  std::mt19937_64 dice_;
  FaultMix mix_;
  size_t batchesToPass_ = 0;
  size_t batchesToFail_ = 0;
  std::optional<HoldAt> holdArmed_;
  std::map<std::string, size_t> faults_;
};

}  // namespace e2e
