#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "dsp/engine.h"
#include "dsp/signal_path_config.h"
#include "room/acoustic_path.h"

namespace howl {

// The audio interface's round trip that JACK measured at a 48-frame period.
inline constexpr std::size_t kDefaultLatencyFrames = 54;

// The live signal path in a room:
//   microphone = source + g * (response * loudspeaker), delayed by the round trip,
//   loudspeaker = left output of an engine, block by block.
// The round trip must be at least one block (6 frames): a block's
// microphone frames can only carry what the loudspeaker played before it.
class ClosedLoop {
 public:
  // Runs the engine's reset call, so that the first step() is the first
  // processed block.
  ClosedLoop(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
             const SignalPathConfig& config = {});

  // One block: 6 source frames in; the 6 microphone frames the block
  // processor heard and the 6 loudspeaker frames it played out.
  void step(const float* source, float* microphone, float* speaker) noexcept;

  // Room gain from the next step on (a fader being moved).
  void setGain(float gain) noexcept { acoustic_.setGain(gain); }

  // Times the engine restarted the path after a runaway value.
  std::int64_t restarts() const noexcept { return engine_->path().restartCount; }

  std::span<const float> taps() const noexcept { return engine_->taps(); }

  // The canceller's controls (Engine::setLocked, requestEstimateReset),
  // from the next step on.
  Engine& engine() noexcept { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;  // its publication is never read
  AcousticPath acoustic_;
};

}  // namespace howl
