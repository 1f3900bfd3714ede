// FHClock: the engine's injectable source of "now" and of delayed work.
//
// Everything in the engine that reads the current time or waits for a delay goes through
// FHClock::current(), so tests can put the clock anywhere and advance it instantly.
// Thread-safe: any thread may read the time or schedule work.
#pragma once

#include <functional>
#include <memory>

#include "fhapi/FHDate.h"

class FHClock {
 public:
  virtual ~FHClock() = default;
  virtual FHDate now() const = 0;
  // Runs `fn` once the clock has reached `when`. The system clock runs it on its timer thread;
  // a manual clock runs it inside advance()/setNow(). `fn` must be quick: it normally just
  // posts work to a queue.
  virtual void schedule(FHDate when, std::function<void()> fn) = 0;

  // The clock in use; the system clock unless a test installed another.
  static FHClock& current();
  // Installs `clock` for the whole process (nullptr restores the system clock). Tests only;
  // call it before starting work that reads the clock.
  static void setCurrent(std::shared_ptr<FHClock> clock);
};

// A clock that stands still until told to move. Work scheduled on it runs, in time order, on
// the thread that moves it past the work's instant; work scheduled for now or earlier runs at
// once, inside schedule().
class FHManualClock : public FHClock {
 public:
  explicit FHManualClock(FHDate start = FHDate::dateWithTimeIntervalSince1970(1.0e9));
  ~FHManualClock() override;
  FHDate now() const override;
  void schedule(FHDate when, std::function<void()> fn) override;
  void advance(FHTimeInterval seconds);
  void setNow(FHDate date);
  // Number of scheduled items not yet run.
  size_t pendingCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
