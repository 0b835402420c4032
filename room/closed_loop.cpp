#include "room/closed_loop.h"

#include <array>
#include <stdexcept>

namespace howl {

ClosedLoop::ClosedLoop(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
                       const SignalPathConfig& config)
    : engine_(std::make_unique<Engine>(config)),
      acoustic_(room, latencyFrames, gain, kFramesPerBlock) {
  if (latencyFrames < kFramesPerBlock) {
    throw std::invalid_argument("the round trip must be at least one block");
  }
  std::array<StereoFrame, kFramesPerBlock> silence{}, out{};
  engine_->run(silence.data(), out.data(), kFramesPerBlock);
}

void ClosedLoop::step(const float* source, float* microphone, float* speaker) noexcept {
  acoustic_.echo(microphone, kFramesPerBlock);
  std::array<StereoFrame, kFramesPerBlock> in, out;
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    microphone[i] += source[i];
    in[i] = {microphone[i], 0.0f};
  }
  engine_->run(in.data(), out.data(), kFramesPerBlock);
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) speaker[i] = out[i].left;
  acoustic_.play(speaker, kFramesPerBlock);
}

}  // namespace howl
