/*
 * Models the loudspeaker-to-microphone path: play() stores speaker samples in a ring, and echo()
 * reads them back, runs them through the room kernel in place and scales them by the gain.
 */
#include "room/acoustic_path.h"

namespace howl {

// The ring holds latencyFrames + maxChunk + 1 samples so that a play() of up to maxChunk frames
// does not overwrite samples echo() has yet to read; with a latency of 10 and chunks of 6 it has
// 17 slots.
AcousticPath::AcousticPath(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
                           std::size_t maxChunk)
    : ring_(latencyFrames + maxChunk + 1, 0.0f),
      write_(latencyFrames),
      gain_(gain),
      room_(room) {}

void AcousticPath::play(const float* speaker, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    ring_[write_] = speaker[i];
    if (++write_ == ring_.size()) write_ = 0;
  }
}

void AcousticPath::echo(float* microphone, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    microphone[i] = ring_[read_];
    if (++read_ == ring_.size()) read_ = 0;
  }
  // The room kernel filters the delayed samples in place, and only then does the gain scale them.
  room_.process(microphone, microphone, count);
  for (std::size_t i = 0; i < count; ++i) microphone[i] *= gain_;
}

}  // namespace howl
