/*
 * HowlTally counts intervals, howling intervals and howl starts as flags arrive, and
 * HowlOccurrence turns those counts into the share of intervals that howl and the mean length of a
 * howl.
 */
#include "room/howl_occurrence.h"

namespace howl {

double HowlOccurrence::probability() const noexcept {
  if (intervals == 0) return 0.0;
  return static_cast<double>(howlingIntervals) / static_cast<double>(intervals);
}

double HowlOccurrence::meanHowlSeconds(double intervalSeconds) const noexcept {
  if (howls == 0) return 0.0;
  return intervalSeconds * static_cast<double>(howlingIntervals) / static_cast<double>(howls);
}

void HowlTally::add(bool howling) noexcept {
  ++occurrence_.intervals;
  if (howling) {
    ++occurrence_.howlingIntervals;
    // A howl starts only on a howling interval that follows a quiet one: flags true, true, false,
    // true give howls = 2 and howlingIntervals = 3.
    if (!previous_) ++occurrence_.howls;
  }
  previous_ = howling;
}

}  // namespace howl
