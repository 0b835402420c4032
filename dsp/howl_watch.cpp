/*
 * Watches the left channels of each processed block for howling and runs the mute countdown. The
 * constructor fixes the mute length in frames. afterBlock() runs on the block thread: it silences
 * output while the countdown lasts and feeds the detector in chunks of at most 64 frames. Whenever
 * the detector's interval count moves, afterBlock() publishes the verdict to atomics and may start
 * a mute. restartJudgement() resets the detector but leaves the countdown running, and the getters
 * only read the atomics.
 */
#include "dsp/howl_watch.h"

#include <algorithm>
#include <cmath>

namespace howl {

// howlingSeconds_ is a std::atomic<double>, so the build fails on a platform where it would need a
// lock.
static_assert(std::atomic<double>::is_always_lock_free, "read and written without waiting");

HowlWatch::HowlWatch(const HowlWatchConfig& config)
    : config_(config), detector_(config.detector) {
  detector_.prepare();
  // Rounded to whole frames, with negative seconds taken as 0: 1.0 s at 48000 Hz gives 48000
  // frames.
  muteFrames_ = static_cast<std::uint64_t>(
      std::llround(std::max(0.0, config_.muteSeconds) * config_.detector.sampleRateHz));
}

bool HowlWatch::afterBlock(const StereoFrame* input, StereoFrame* output,
                           std::size_t frames) noexcept {
  bool muteBegins = false;
  for (std::size_t done = 0; done < frames;) {
    // Chunks fit the 64-sample scratch arrays: 150 frames go as 64, 64 and 22.
    const std::size_t count = std::min(frames - done, inputLeft_.size());
    // Silencing comes before the copy, so the detector judges the muted output. With 100 frames
    // left and a chunk of 64, all 64 are zeroed and 36 remain for the next chunk.
    if (muteFramesLeft_ > 0) {
      const std::size_t muted = static_cast<std::size_t>(
          std::min<std::uint64_t>(muteFramesLeft_, count));
      std::fill(output + done, output + done + muted, StereoFrame{});
      muteFramesLeft_ -= muted;
    }
    for (std::size_t i = 0; i < count; ++i) {
      inputLeft_[i] = input[done + i].left;
      outputLeft_[i] = output[done + i].left;
    }
    detector_.process(inputLeft_.data(), outputLeft_.data(), count);
    done += count;
  }
  // Nothing is published or judged until the detector has finished another interval.
  if (detector_.intervals() != intervalsSeen_) {
    intervalsSeen_ = detector_.intervals();
    // No new mute starts while one still runs, and a limit of 0 disables the kill switch.
    const bool kill = config_.muteAfterSeconds > 0.0 && muteFramesLeft_ == 0 &&
                      detector_.howlingSeconds() > config_.muteAfterSeconds;
    // relaxed, here and below: lone figures for display and counting; no
    // other memory is read on the strength of them. This thread is their
    // only writer, so the count needs no read-modify-write.
    howling_.store(detector_.howling(), std::memory_order_relaxed);
    howlingSeconds_.store(detector_.howlingSeconds(), std::memory_order_relaxed);
    intervals_.store(intervals_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (kill) {
      // The frames of this call were not silenced, so the silence starts with the next block.
      muteFramesLeft_ = muteFrames_;
      detector_.reset();
      // Cleared together with the detector's reset, as restartJudgement() also does.
      intervalsSeen_ = 0;
      mutes_.store(mutes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      muteBegins = true;
    }
  }
  muted_.store(muteFramesLeft_ > 0, std::memory_order_relaxed);
  return muteBegins;
}

void HowlWatch::restartJudgement() noexcept {
  detector_.reset();
  intervalsSeen_ = 0;
}

// relaxed: see afterBlock.
bool HowlWatch::howling() const noexcept { return howling_.load(std::memory_order_relaxed); }

double HowlWatch::howlingSeconds() const noexcept {
  return howlingSeconds_.load(std::memory_order_relaxed);
}

std::uint64_t HowlWatch::intervals() const noexcept {
  return intervals_.load(std::memory_order_relaxed);
}

std::uint64_t HowlWatch::mutes() const noexcept { return mutes_.load(std::memory_order_relaxed); }

bool HowlWatch::muted() const noexcept { return muted_.load(std::memory_order_relaxed); }

}  // namespace howl
