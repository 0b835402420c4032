#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "dsp/engine.h"
#include "dsp/signal_path_config.h"
#include "room/moving_acoustic_path.h"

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

  // From the next step on the canceller filters with these taps and no
  // longer adapts: each block starts from them again (the frozen loop whose
  // margins FeedbackPath::frozenMargins gives). Needs the
  // NLMS canceller (std::invalid_argument otherwise).
  void holdTaps(std::span<const float> taps);

  // The microphone moves to where `next` is the room's response, from
  // microphone frame `atFrame` on, crossfaded over fadeFrames. Before the
  // first step; `next` must outlive the loop.
  void moveMicrophone(const ConvolverKernel& next, std::uint64_t atFrame, std::size_t fadeFrames) {
    acoustic_.moveTo(next, atFrame, fadeFrames);
  }

  // Times the engine restarted the path after a runaway value.
  std::int64_t restarts() const noexcept { return engine_->path().restartCount; }

  std::span<const float> taps() const noexcept { return engine_->taps(); }

  // The canceller's controls (Engine::setLocked, requestEstimateReset),
  // from the next step on.
  Engine& engine() noexcept { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;  // its publication is never read
  MovingAcousticPath acoustic_;
  std::vector<float> heldTaps_;  // empty: the canceller adapts
};

}  // namespace howl
