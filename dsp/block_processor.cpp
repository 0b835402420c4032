#include "dsp/block_processor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/signal_path.h"
#include "dsp/soft_limit.h"

namespace howl {
namespace {

using Frames = std::array<StereoFrame, kFramesPerBlock>;

// Beyond this magnitude an input sample comes from no audio source (and
// near the float limit it could overflow a filter on the microphone side).
constexpr float kInputCeiling = 1e30f;

// No signal from a real microphone reaches this magnitude on the canceller's
// side of the path: conditioned microphone samples stay within a few units,
// and so do the error and the shifter's output while the canceller works.
// Only the canceller's own loop running away (or an absurd input) gets
// there, long before a float overflows.
constexpr float kRunawayLevel = 1e3f;

// A NaN, an infinity or an absurd sample at the input would stay in the
// recursive filters' state and, through the canceller, in every tap; it
// enters as silence instead. One comparison, false for NaN.
float boundedInput(float v) noexcept {
  return std::fabs(v) <= kInputCeiling ? v : 0.0f;
}

Frames sanitisedInput(const StereoFrame* input) noexcept {
  Frames frames;
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    frames[i] = {boundedInput(input[i].left), boundedInput(input[i].right)};
  }
  return frames;
}

// False for NaN as well.
bool isOrdinary(float v) noexcept { return std::fabs(v) <= kRunawayLevel; }

// The canceller and shifter step of one block (each as `stages` has it).
// Returns false, leaving the path to be restarted, if the error or the next
// loudspeaker sample is not ordinary; the shifter never sees such an error.
// The shifted error is the next block's reference, so the canceller's update
// of this block and its estimate for the next run here in one pass.
bool adaptAndShift(SignalPath& path, float r, float d, PathStages stages) noexcept {
  const float e = stages.cancel ? cancellerError(path.canceller, r, d) : d;
  if (!isOrdinary(e)) return false;
  const float shifted = stages.shift ? frequencyShifter(path.shifter, e) : e;
  if (!isOrdinary(shifted)) return false;
  path.previousOutput = shifted;
  if (stages.cancel) cancellerAdvance(path.canceller, e, shifted);
  return true;
}

}  // namespace

void processBlock(SignalPath& path, TapPublication& publication,
                  const StereoFrame* input, StereoFrame* output,
                  std::int64_t& blockCountCell, PathStages stages) noexcept {
  if (path.resetRequest == 1) {
    path.resetRequest = 0;
    clearCanceller(path.canceller);
    std::fill_n(output, kFramesPerBlock, StereoFrame{});
    return;
  }
  const Frames in = sanitisedInput(input);
  const float r = path.previousOutput;

  // Within a block the microphone side (decimators) and the loudspeaker side
  // (de-emphasis, interpolators) are independent recursions, each a long
  // latency-bound chain of dependent additions. They are written interleaved
  // so that the CPU's out-of-order window holds both chains at once; the
  // states are separate, so the order changes no result.
  const StereoFrame speaker{
      speakerDeemphasis(path.speakerDeemphasisState, r), 0.0f};
  std::array<StereoFrame, 2> mic16;
  std::array<StereoFrame, 2> speaker16;
  StereoFrame mic8;
  Frames out;
  decimate3to1(path.decimateBy3State, in[0], in[1], in[2], mic16[0]);
  interpolateBy2(path.interpolateBy2State, speaker, speaker16[0],
                 speaker16[1]);
  decimate3to1(path.decimateBy3State, in[3], in[4], in[5], mic16[1]);
  interpolate1to3(path.interpolateBy3State, speaker16[0], out[0], out[1],
                  out[2]);
  decimateBy2(path.decimateBy2State, mic16[0], mic16[1], mic8);
  interpolate1to3(path.interpolateBy3State, speaker16[1], out[3], out[4],
                  out[5]);

  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    output[i] = {softLimit(out[i].left, kOutputLimit), out[i].right};
  }

  const float d = micLowPass(
      path.micLowPassState,
      micHighPass(path.micHighPassState,
                  micEmphasis(path.micEmphasisState, mic8.left)));
  if (!adaptAndShift(path, r, d, stages)) {
    restartSignalPath(path);
    std::fill_n(output, kFramesPerBlock, StereoFrame{});
  }

  publishTaps(publication, path.canceller.cancellerTaps.data());
  ++path.blockCount;
  blockCountCell = path.blockCount;
}

}  // namespace howl
