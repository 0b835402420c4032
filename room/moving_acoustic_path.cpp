/*
 * Crossfades the microphone signal between two acoustic paths that are fed the same loudspeaker
 * signal. before_ always runs; moveTo creates after_, and from then on echo blends after_'s output
 * in by the weight moved() gives for each echo frame. moveTo has to come before play, so that
 * after_ hears the whole loudspeaker history.
 */
#include "room/moving_acoustic_path.h"

#include <algorithm>

namespace howl {

MovingAcousticPath::MovingAcousticPath(const ConvolverKernel& room, std::size_t latencyFrames,
                                       float gain, std::size_t maxChunk)
    : latencyFrames_(latencyFrames),
      maxChunk_(maxChunk),
      gain_(gain),
      before_(room, latencyFrames, gain, maxChunk) {}

void MovingAcousticPath::moveTo(const ConvolverKernel& next, std::uint64_t atFrame,
                                std::size_t fadeFrames) {
  // after_ takes the same latency, gain and chunk limit as before_, so the two responses line up
  // frame for frame.
  after_ = std::make_unique<AcousticPath>(next, latencyFrames_, gain_, maxChunk_);
  moveAt_ = atFrame;
  fadeFrames_ = fadeFrames;
  // Holds after_'s echo, so a single echo call may ask for at most maxChunk_ frames.
  scratch_.assign(maxChunk_, 0.0f);
}

void MovingAcousticPath::setGain(float gain) noexcept {
  gain_ = gain;
  before_.setGain(gain);
  if (after_) after_->setGain(gain);
}

double MovingAcousticPath::moved(std::uint64_t frame) const noexcept {
  if (!after_ || frame < moveAt_) return 0.0;
  // With fadeFrames_ = 0 this check returns 1 for any frame from moveAt_ on, so the division below
  // never divides by zero. With moveAt_ = 48000 and fadeFrames_ = 4800, frame 50400 weighs 2400 /
  // 4800 = 0.5.
  if (frame - moveAt_ >= fadeFrames_) return 1.0;
  return static_cast<double>(frame - moveAt_) / static_cast<double>(fadeFrames_);
}

void MovingAcousticPath::play(const float* speaker, std::size_t count) noexcept {
  before_.play(speaker, count);
  if (after_) after_->play(speaker, count);
}

void MovingAcousticPath::echo(float* microphone, std::size_t count) noexcept {
  before_.echo(microphone, count);
  if (after_) {
    after_->echo(scratch_.data(), count);  // runs before the move too, to keep its state
    for (std::size_t i = 0; i < count; ++i) {
      const auto a = static_cast<float>(moved(echoed_ + i));
      // Before the move the weight is 0, and the microphone keeps before_'s echo untouched.
      if (a > 0.0f) microphone[i] = (1.0f - a) * microphone[i] + a * scratch_[i];
    }
  }
  // echoed_ carries the frame count across calls, so the fade's position does not depend on chunk
  // sizes.
  echoed_ += count;
}

}  // namespace howl
