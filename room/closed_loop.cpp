/*
 * Runs the live room loop one block at a time: the acoustic path gives the echo of earlier
 * loudspeaker blocks, the source is added to make the microphone frames, the engine turns them
 * into loudspeaker frames, and those go back into the acoustic path. When taps are held, each step
 * first overwrites the NLMS canceller's taps and its prepared estimate, so that the block filters
 * with the held taps. The constructor primes the engine with one silent block.
 */
#include "room/closed_loop.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "dsp/nlms_canceller.h"

namespace howl {

ClosedLoop::ClosedLoop(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
                       const SignalPathConfig& config)
    : engine_(std::make_unique<Engine>(config)),
      acoustic_(room, latencyFrames, gain, kFramesPerBlock) {
  // A shorter round trip would make echo() run more than the round trip ahead of play(), asking
  // for loudspeaker frames not yet played.
  if (latencyFrames < kFramesPerBlock) {
    throw std::invalid_argument("the round trip must be at least one block");
  }
  std::array<StereoFrame, kFramesPerBlock> silence{}, out{};
  // The acoustic path does not hear this silent block: its first echo() comes with the first
  // step().
  engine_->run(silence.data(), out.data(), kFramesPerBlock);
}

void ClosedLoop::holdTaps(std::span<const float> taps) {
  if (taps.size() != static_cast<std::size_t>(kCancellerTaps)) {
    throw std::invalid_argument("held taps must be as many as the canceller's");
  }
  // cancellerAs yields nullptr for any canceller that is not the NLMS one.
  if (engine_->cancellerAs<NlmsCanceller>() == nullptr) {
    throw std::invalid_argument("only the NLMS canceller's taps can be held");
  }
  heldTaps_.assign(taps.begin(), taps.end());
}

void ClosedLoop::step(const float* source, float* microphone, float* speaker) noexcept {
  if (!heldTaps_.empty()) {
    // The previous block's update is undone, and the estimate it prepared
    // for this block (over the reference line as it stands, newest at pos)
    // made again with the held taps: this block filters with them alone.
    CancellerState& canceller = engine_->cancellerAs<NlmsCanceller>()->state();
    std::copy(heldTaps_.begin(), heldTaps_.end(), canceller.cancellerTaps.begin());
    if (canceller.estimatePrepared) {
      const auto pos = static_cast<std::size_t>(canceller.referencePos);
      double estimate = 0.0;
      for (std::size_t k = 0; k < heldTaps_.size(); ++k) {
        // Tap k multiplies the reference entry k places past pos; the sum is kept in double and
        // rounded once.
        estimate += static_cast<double>(heldTaps_[k]) * canceller.referenceLine[pos + k];
      }
      canceller.preparedEstimate = static_cast<float>(estimate);
    }
  }
  // The echo comes before this block is processed, so these frames carry only what earlier steps
  // played.
  acoustic_.echo(microphone, kFramesPerBlock);
  std::array<StereoFrame, kFramesPerBlock> in, out;
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    // The source is added in place, so the caller's microphone array ends up holding exactly what
    // the engine was given.
    microphone[i] += source[i];
    in[i] = {microphone[i], 0.0f};
  }
  engine_->run(in.data(), out.data(), kFramesPerBlock);
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) speaker[i] = out[i].left;
  // Played after processing, so only a later step's echo() can contain these frames.
  acoustic_.play(speaker, kFramesPerBlock);
}

}  // namespace howl
