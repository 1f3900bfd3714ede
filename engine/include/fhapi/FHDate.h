// FHDate: an instant, seconds since 1970-01-01 00:00:00 UTC with sub-second precision.
//
// A floating day (a calendar day without a time) is the FHDate of midnight UTC of that date.
// FHDate is a plain value: copy it freely, compare it, use it from any thread.
#pragma once

#include <compare>

using FHTimeInterval = double;  // seconds

class FHDate {
 public:
  constexpr FHDate() = default;  // the reference instant, 1970-01-01 00:00:00 UTC
  static constexpr FHDate dateWithTimeIntervalSince1970(FHTimeInterval seconds) {
    FHDate d;
    d.seconds_ = seconds;
    return d;
  }
  // The current instant of the injectable clock (FHClock::current()).
  static FHDate date();
  // Far before and after any instant the engine handles (year 0001 and year 4001).
  static constexpr FHDate distantPast() { return dateWithTimeIntervalSince1970(-62135769600.0); }
  static constexpr FHDate distantFuture() { return dateWithTimeIntervalSince1970(64092211200.0); }

  constexpr FHTimeInterval timeIntervalSince1970() const { return seconds_; }
  constexpr FHTimeInterval timeIntervalSinceDate(FHDate other) const {
    return seconds_ - other.seconds_;
  }
  constexpr FHDate dateByAddingTimeInterval(FHTimeInterval seconds) const {
    return dateWithTimeIntervalSince1970(seconds_ + seconds);
  }

  constexpr auto operator<=>(const FHDate&) const = default;
  constexpr bool operator==(const FHDate&) const = default;

 private:
  FHTimeInterval seconds_ = 0.0;
};
