#include "MainQueueProbe.h"

#include <algorithm>
#include <chrono>

#include "platform/FHDispatchQueue.h"

namespace sync_bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSpacingSeconds = 0.002;

}  // namespace

// Touched on the main thread only: the block runs there and so do start() and stop().
struct MainQueueProbe::State {
  bool running = false;
  Clock::time_point lastRun;
  double longestGap = 0;
  long ticks = 0;
};

namespace {

void tick(const std::shared_ptr<MainQueueProbe::State>& state);

void postNext(const std::shared_ptr<MainQueueProbe::State>& state) {
  FHDispatchQueue::main()->after(kSpacingSeconds, [state] { tick(state); });
}

void tick(const std::shared_ptr<MainQueueProbe::State>& state) {
  if (!state->running) return;
  auto now = Clock::now();
  state->longestGap =
      std::max(state->longestGap, std::chrono::duration<double>(now - state->lastRun).count());
  state->lastRun = now;
  ++state->ticks;
  postNext(state);
}

}  // namespace

MainQueueProbe::MainQueueProbe() : state_(std::make_shared<State>()) {}

MainQueueProbe::~MainQueueProbe() {
  stop();
}

void MainQueueProbe::start() {
  stop();
  // A state of its own for every start: a block still posted by an earlier one stays stopped.
  state_ = std::make_shared<State>();
  state_->running = true;
  state_->lastRun = Clock::now();
  postNext(state_);
}

void MainQueueProbe::stop() {
  if (!state_->running) return;
  // The gap still open at the end counts too: the work may have ended inside a long block.
  auto now = Clock::now();
  state_->longestGap =
      std::max(state_->longestGap, std::chrono::duration<double>(now - state_->lastRun).count());
  state_->running = false;
}

double MainQueueProbe::longestGapSeconds() const {
  return state_->longestGap;
}

long MainQueueProbe::ticks() const {
  return state_->ticks;
}

}  // namespace sync_bench
