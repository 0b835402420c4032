#include "room/live_room.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "room/room_response.h"
#include "room/simulation.h"

namespace howl {
namespace {

// Beyond this magnitude a loudspeaker sample comes from no audio source; it
// would stay in the convolver's history for the response's whole length,
// so it enters as silence (one comparison, false for NaN).
constexpr float kSpeakerCeiling = 1e30f;

}  // namespace

LiveRoom::LiveRoom(const ConvolverKernel& room, const FeedbackPath& path,
                   std::vector<float> source, const LiveRoomSettings& settings)
    : path_(path),
      source_(std::move(source)),
      settings_(settings),
      acoustic_(room, settings.extraDelayFrames, 0.0f, kStepFrames) {
  if (source_.empty()) throw std::invalid_argument("a live room needs a source");
  if (settings.movedRoom != nullptr) {
    acoustic_.moveTo(*settings.movedRoom,
                     static_cast<std::uint64_t>(std::llround(settings.moveSeconds * kRoomRate)),
                     static_cast<std::size_t>(std::lround(kMoveFadeSeconds * kRoomRate)));
  }
  sourceMeanSquare_ = meanSquare(source_.data(), source_.size());
  updateGain();
}

void LiveRoom::process(const float* speaker, float* microphone, std::size_t count) noexcept {
  while (count > 0) {
    // Steps end on multiples of kStepFrames, whatever the server's period.
    const std::size_t n =
        std::min(count, kStepFrames - static_cast<std::size_t>(frames_ % kStepFrames));
    processStep(speaker, microphone, n);
    speaker += n;
    microphone += n;
    count -= n;
  }
}

void LiveRoom::processStep(const float* speaker, float* microphone, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    speaker_[i] = std::fabs(speaker[i]) <= kSpeakerCeiling ? speaker[i] : 0.0f;
  }
  // Play before echo: with no extra delay the echo of a frame is due in
  // the same stretch (the server's graph supplies the round trip).
  acoustic_.play(speaker_.data(), count);
  acoustic_.echo(microphone, count);
  for (std::size_t i = 0; i < count; ++i) {
    const float source = source_[sourceAt_];
    if (++sourceAt_ == source_.size()) sourceAt_ = 0;
    microphone[i] += source;
    window_.add(source, speaker_[i]);
    microphoneSquares_ += static_cast<double>(microphone[i]) * microphone[i];
  }
  frames_ += count;
  // The fader moves between steps, to where the ramp is at this moment.
  if (frames_ % kStepFrames == 0) updateGain();
  if (frames_ % kSecondFrames == 0) finishSecond();
}

void LiveRoom::updateGain() noexcept {
  gainDb_ = rampedGainDb(settings_.targetDb, settings_.rampSeconds,
                         static_cast<double>(frames_) / kSecondFrames);
  acoustic_.setGain(static_cast<float>(roomGain(path_, gainDb_)));
}

void LiveRoom::finishSecond() noexcept {
  LiveSecond second;
  second.second = frames_ / kSecondFrames;
  second.gainDb = gainDb_;
  second.howling = isHowling(window_, settings_.criterion, sourceMeanSquare_);
  second.sourceDbfs = levelDbfs(window_.sourceSquares, window_.samples);
  second.speakerDbfs = levelDbfs(window_.speakerSquares, window_.samples);
  second.microphoneDbfs = levelDbfs(microphoneSquares_, window_.samples);
  second.limitedShare =
      static_cast<double>(window_.limited) / static_cast<double>(window_.samples);
  window_ = LevelWindow{};
  microphoneSquares_ = 0.0;

  // Relaxed load of our own counter; acquire on taken_ so that the main
  // thread has finished reading a slot before it is written again.
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  if (written - taken_.load(std::memory_order_acquire) == kHandOver) {
    dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  seconds_[written % kHandOver] = second;
  // Release: the slot's contents are visible before the count that shows it.
  written_.store(written + 1, std::memory_order_release);
}

bool LiveRoom::nextSecond(LiveSecond& second) noexcept {
  const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  // Acquire pairs with the audio thread's release: the slot is complete.
  if (written_.load(std::memory_order_acquire) == taken) return false;
  second = seconds_[taken % kHandOver];
  // Release: the slot has been read before the audio thread may reuse it.
  taken_.store(taken + 1, std::memory_order_release);
  return true;
}

std::uint64_t LiveRoom::droppedSeconds() const noexcept {
  // Relaxed: a statistic, single writer.
  return dropped_.load(std::memory_order_relaxed);
}

}  // namespace howl
