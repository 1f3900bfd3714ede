// FHMetricsClock: where the tracker reads "now" and waits for its delays.
//
// The tracker takes the clock installed when it is made; tests install a manual clock first and
// move it, so the post delay passes at once. Thread-safe: any thread may read the time or
// schedule work.
#pragma once

#include <functional>
#include <memory>

#include "fhmetrics/FHMetricsExport.h"

class FHMETRICS_EXPORT FHMetricsClock {
 public:
  virtual ~FHMetricsClock() = default;
  // Seconds since 1970-01-01T00:00:00Z.
  virtual double now() const = 0;
  // Runs `fn` once the clock has reached `when`. The system clock runs it on a timer thread of
  // its own, a manual clock inside advance() or setNow(). `fn` must be quick: it hands work on.
  virtual void schedule(double when, std::function<void()> fn) = 0;

  // The clock trackers made from now on use: the system clock unless another was installed.
  static std::shared_ptr<FHMetricsClock> current();
  // Installs `clock` for the process; nullptr restores the system clock.
  static void setCurrent(std::shared_ptr<FHMetricsClock> clock);
};

// A clock that stands still until moved. Scheduled work runs in time order on the thread that
// moves the clock past its instant, outside the clock's lock, so it may schedule more.
class FHMETRICS_EXPORT FHMetricsManualClock : public FHMetricsClock {
 public:
  explicit FHMetricsManualClock(double start = 1.0e9);
  ~FHMetricsManualClock() override;
  double now() const override;
  void schedule(double when, std::function<void()> fn) override;
  void advance(double seconds);
  void setNow(double seconds);
  // Scheduled items not yet run.
  size_t pendingCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
