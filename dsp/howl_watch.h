#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/howl_detector.h"
#include "dsp/nonblocking.h"
#include "dsp/stereo_frame.h"

namespace howl {

struct HowlWatchConfig {
  // How howling is judged, on the 48 kHz microphone input and loudspeaker
  // output (left channels).
  HowlDetectorConfig detector;
  // Seconds of continuous howling after which the output is muted and the
  // estimate reset (the kill switch); 0: never, the output untouched.
  double muteAfterSeconds = 0.0;
  // Seconds the output then stays muted before it plays again.
  double muteSeconds = 1.0;
};

// Watches a running path's input and output for howling and, when asked
// to, mutes a howl that does not end: once the output has howled without a
// break for longer than muteAfterSeconds, the following blocks are silent
// for muteSeconds, the canceller's estimate goes back to its start and
// learns nothing while nothing is played (the microphone then holds no
// echo of the reference); afterwards the output plays again.
//
// Threads: the block thread alone calls afterBlock() and owns the detector
// and the mute's countdown; it publishes what it found in atomics that any
// thread may read. Everything is allocated in the constructor.
class HowlWatch {
 public:
  explicit HowlWatch(const HowlWatchConfig& config = {});

  // Block thread, after each block: judges the block's frames and, while a
  // mute lasts, silences them. True when a mute has just begun, so that
  // the caller resets the estimate at the next block boundary.
  bool afterBlock(const StereoFrame* input, StereoFrame* output, std::size_t frames) noexcept
      HOWL_NONBLOCKING;
  // Block thread, between blocks: judges afresh from the next block on,
  // forgetting the interval under way and the reference level, for blocks
  // that do not follow the last ones seen (the path was not run for a
  // while). The verdict so far stands until the next interval ends; a
  // mute goes on.
  void restartJudgement() noexcept HOWL_NONBLOCKING;
  // Block thread: true while the output is muted (the canceller should not
  // learn).
  bool muting() const noexcept { return muteFramesLeft_ > 0; }

  // Any thread: as of the last finished interval.
  bool howling() const noexcept HOWL_NONBLOCKING;
  double howlingSeconds() const noexcept HOWL_NONBLOCKING;
  // Intervals judged so far. On the block thread, after its blocks, it
  // tells a verdict on them from an older one; on any other thread it is
  // a lone count, in no order with howling().
  std::uint64_t intervals() const noexcept HOWL_NONBLOCKING;
  // Any thread: mutes so far, and whether one lasts now.
  std::uint64_t mutes() const noexcept HOWL_NONBLOCKING;
  bool muted() const noexcept HOWL_NONBLOCKING;

  const HowlWatchConfig& config() const noexcept { return config_; }

 private:
  HowlWatchConfig config_;
  HowlDetector detector_;
  std::uint64_t muteFrames_ = 0;      // frames of one mute
  std::uint64_t muteFramesLeft_ = 0;  // block thread only
  std::uint64_t intervalsSeen_ = 0;   // block thread only
  std::array<float, 64> inputLeft_{}, outputLeft_{};  // block thread only
  // Written by the block thread only.
  std::atomic<bool> howling_{false};
  std::atomic<std::uint64_t> intervals_{0};
  std::atomic<double> howlingSeconds_{0.0};
  std::atomic<std::uint64_t> mutes_{0};
  std::atomic<bool> muted_{false};
};

}  // namespace howl
