#include "room/closed_loop.h"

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

void ClosedLoop::step(const float* source, float* microphone, float* speaker) noexcept {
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
