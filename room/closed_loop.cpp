#include "room/closed_loop.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace howl {

ClosedLoop::ClosedLoop(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
                       PathStages stages)
    : path_(std::make_unique<SignalPath>()),
      publication_(std::make_unique<TapPublication>()),
      acoustic_(room, latencyFrames, gain, kFramesPerBlock),
      stages_(stages) {
  if (latencyFrames < kFramesPerBlock) {
    throw std::invalid_argument("the round trip must be at least one block");
  }
  std::array<StereoFrame, kFramesPerBlock> silence{}, out{};
  processBlock(*path_, *publication_, silence.data(), out.data(), blockCountCell_, stages_);
}

void ClosedLoop::holdTaps(std::span<const float> taps) {
  if (taps.size() != static_cast<std::size_t>(kCancellerTaps)) {
    throw std::invalid_argument("held taps must be as many as the canceller's");
  }
  heldTaps_.assign(taps.begin(), taps.end());
}

void ClosedLoop::step(const float* source, float* microphone, float* speaker) noexcept {
  if (!heldTaps_.empty()) {
    // The previous block's update is undone, and the estimate it prepared
    // for this block (over the reference line as it stands, newest at pos)
    // made again with the held taps: this block filters with them alone.
    CancellerState& canceller = path_->canceller;
    std::copy(heldTaps_.begin(), heldTaps_.end(), canceller.cancellerTaps.begin());
    if (canceller.estimatePrepared) {
      const auto pos = static_cast<std::size_t>(canceller.referencePos);
      double estimate = 0.0;
      for (std::size_t k = 0; k < heldTaps_.size(); ++k) {
        estimate += static_cast<double>(heldTaps_[k]) * canceller.referenceLine[pos + k];
      }
      canceller.preparedEstimate = static_cast<float>(estimate);
    }
  }
  acoustic_.echo(microphone, kFramesPerBlock);
  std::array<StereoFrame, kFramesPerBlock> in, out;
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    microphone[i] += source[i];
    in[i] = {microphone[i], 0.0f};
  }
  processBlock(*path_, *publication_, in.data(), out.data(), blockCountCell_, stages_);
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) speaker[i] = out[i].left;
  acoustic_.play(speaker, kFramesPerBlock);
}

}  // namespace howl
