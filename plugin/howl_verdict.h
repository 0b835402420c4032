#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/nonblocking.h"

namespace howl {

// The plugin's one "howling" verdict while the judge behind it changes from
// run to run: the active engine's watch while the signal path runs, a
// detector of the plugin's own while bypassed, another engine's watch after
// an algorithm switch. A judge that takes over did not see the blocks just
// before, so it starts afresh, and the verdict stays the last one given
// until the new judge has finished an interval of its own.
//
// A judge is named by a number of the caller's choosing (anything but
// kNoJudge) and read through its count of finished intervals and its
// verdict on the last ones. Per run:
//
//   verdict.follow(judge, restart, intervals);  // before the blocks
//   ... the blocks, judged by `judge` ...
//   verdict.update(judge's intervals, judge's howling);
//
// One thread (the audio thread) owns the object; nothing allocates.
class HowlVerdict {
 public:
  static constexpr std::size_t kNoJudge = std::numeric_limits<std::size_t>::max();

  // Before a run judged by `judge`. When another judged the last run (or
  // none), restart() makes `judge` start afresh and intervals() then gives
  // its count of finished intervals, from which on its verdicts count.
  template <typename Restart, typename Intervals>
  void follow(std::size_t judge, Restart&& restart, Intervals&& intervals) noexcept
      HOWL_NONBLOCKING {
    if (judge == judge_) return;
    restart();
    judge_ = judge;
    intervalsAtSwitch_ = intervals();
  }

  // After the run: the judge's count of finished intervals and its verdict.
  // Taken once the judge has finished an interval since it took over.
  void update(std::uint64_t intervals, bool howling) noexcept HOWL_NONBLOCKING {
    if (judge_ != kNoJudge && intervals != intervalsAtSwitch_) howling_ = howling;
  }

  bool howling() const noexcept HOWL_NONBLOCKING { return howling_; }

  // The judges are new (rebuilt): whichever judges next starts afresh; the
  // verdict stands until it has finished an interval.
  void forgetJudge() noexcept HOWL_NONBLOCKING { judge_ = kNoJudge; }

  // Back to the start: no judge, no howling.
  void clear() noexcept HOWL_NONBLOCKING {
    judge_ = kNoJudge;
    howling_ = false;
  }

 private:
  std::size_t judge_ = kNoJudge;
  std::uint64_t intervalsAtSwitch_ = 0;
  bool howling_ = false;
};

}  // namespace howl
