#pragma once

#include <chrono>
#include <cstdint>

namespace howl {

// Notices a stream that has stopped delivering blocks (the audio server is
// gone, the device unplugged): the count of callbacks has stood still for
// `limit`. A running stream calls back 8000 times a second, so any limit
// far above a scheduling hiccup tells the two apart. Main thread only.
class BlockFlowWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kDefaultLimit = std::chrono::seconds(2);

  explicit BlockFlowWatch(Clock::duration limit = kDefaultLimit) : limit_(limit) {}

  // `count` is the number of callbacks so far, read at `now`. The first
  // reading starts the clock.
  bool stalled(std::uint64_t count, Clock::time_point now) noexcept {
    if (!started_ || count != lastCount_) {
      started_ = true;
      lastCount_ = count;
      lastChange_ = now;
      return false;
    }
    return now - lastChange_ >= limit_;
  }

 private:
  Clock::duration limit_;
  bool started_ = false;
  std::uint64_t lastCount_ = 0;
  Clock::time_point lastChange_{};
};

}  // namespace howl
