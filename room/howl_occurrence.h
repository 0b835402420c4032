#pragma once

#include <cstddef>

namespace howl {

// How often and how long a run howls, from one flag per interval (100 ms
// in the time series): a howl is a run of consecutive howling intervals.
struct HowlOccurrence {
  std::size_t intervals = 0;
  std::size_t howlingIntervals = 0;
  std::size_t howls = 0;
  // HOP: the share of intervals that howl (0 for no intervals).
  double probability() const noexcept;
  // TRI: total howling time over the number of howls, in seconds (0 for
  // no howl).
  double meanHowlSeconds(double intervalSeconds) const noexcept;
};

// Counts intervals as a run goes.
class HowlTally {
 public:
  void add(bool howling) noexcept;
  const HowlOccurrence& occurrence() const noexcept { return occurrence_; }

 private:
  HowlOccurrence occurrence_;
  bool previous_ = false;
};

}  // namespace howl
