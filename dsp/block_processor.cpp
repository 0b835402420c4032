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
  // The two chains (MicrophoneChain::process, LoudspeakerChain::process)
  // step by step, interleaved: each is a long latency-bound chain of
  // dependent additions, and written this way the CPU's out-of-order window
  // holds both at once. The states are separate, so the order changes no
  // result.
  MicrophoneChain& mic = path.microphone;
  LoudspeakerChain& speaker = path.loudspeaker;
  Frames out;
  std::array<StereoFrame, 2> mic16k;
  const std::array<StereoFrame, 2> speaker16k = speaker.to16k(path.previousOutput);
  mic16k[0] = mic.to16k(in.data());
  speaker.to48k(speaker16k[0], out.data());
  mic16k[1] = mic.to16k(in.data() + 3);
  speaker.to48k(speaker16k[1], out.data() + 3);
  const float d = mic.condition(mic.to8k(mic16k).left);
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    output[i] = {softLimit(out[i].left, config.outputLimit), out[i].right};
  }
  return d;
}

void restart(SignalPath& path, StereoFrame* output) noexcept {
  restartSignalPath(path);
  silence(output);
}

void silence(StereoFrame* output) noexcept {
  std::fill_n(output, kFramesPerBlock, StereoFrame{});
}

}  // namespace howl::block_steps
