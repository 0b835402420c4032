#include "dsp/block_processor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/soft_limit.h"

namespace howl::block_steps {
namespace {

using Frames = std::array<StereoFrame, kFramesPerBlock>;

// A NaN, an infinity or an absurd sample at the input would stay in the
// recursive filters' state and, through the canceller, in every tap; it
// enters as silence instead. One comparison, false for NaN. (Near the float
// limit it could also overflow a filter on the microphone side.)
float boundedInput(const SignalPathConfig& config, float v) noexcept {
  return std::fabs(v) <= config.inputCeiling ? v : 0.0f;
}

}  // namespace

float runChains(const SignalPathConfig& config, SignalPath& path, const StereoFrame* input,
                StereoFrame* output) noexcept {
  Frames in;
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    in[i] = {boundedInput(config, input[i].left), boundedInput(config, input[i].right)};
  }
  Frames out;
  path.loudspeaker.process(path.previousOutput, out.data());
  const float d = path.microphone.process(in.data());
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    output[i] = {softLimit(out[i].left, config.outputLimit), out[i].right};
  }
  return d;
}

// No signal from a real microphone reaches the runaway level on the
// canceller's side of the path: conditioned microphone samples stay within
// a few units, and so do the error and the shifter's output while the
// canceller works. Only the canceller's own loop running away (or an absurd
// input) gets there, long before a float overflows.
bool isOrdinary(const SignalPathConfig& config, float v) noexcept {
  return std::fabs(v) <= config.runawayLevel;
}

float shifted(const SignalPathConfig& config, SignalPath& path, float e) noexcept {
  return config.shift ? frequencyShifter(path.shifter, e) : e;
}

void restart(SignalPath& path, StereoFrame* output) noexcept {
  restartSignalPath(path);
  silence(output);
}

void silence(StereoFrame* output) noexcept {
  std::fill_n(output, kFramesPerBlock, StereoFrame{});
}

}  // namespace howl::block_steps
