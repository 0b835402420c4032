/*
 * Finds the forward path's loudspeaker levels for a source by running a ClosedLoop at room gain 0,
 * with the canceller swapped for the held canceller, and summing mean squares per howl interval
 * and over the whole run. The source is read in stretches of one interval's blocks and fed to
 * step() six frames at a time. ForwardLevels::howls passes one interval's level, together with the
 * whole-run level, to intervalHowls.
 */
#include "room/forward_levels.h"

#include <algorithm>
#include <array>

#include "dsp/denormals.h"
#include "dsp/held_canceller.h"
#include "room/closed_loop.h"
#include "room/simulation.h"

namespace howl {
namespace {

// Blocks per howl interval, by integer division.
constexpr std::size_t kHowlIntervalBlocks = kHowlIntervalSamples / kFramesPerBlock;
constexpr std::size_t kReadBlocks = kHowlIntervalBlocks;  // of source at a time

}  // namespace

bool ForwardLevels::howls(std::size_t interval, double speakerMeanSquare, double limitedShare,
                          const HowlCriterion& criterion) const noexcept {
  // Intervals beyond the measured run count as a forward level of 0.
  const double forward = interval < intervals.size() ? intervals[interval] : 0.0;
  return intervalHowls(speakerMeanSquare, limitedShare, forward, whole, criterion);
}

SignalPathConfig forwardPathOf(const SignalPathConfig& path) {
  SignalPathConfig forward = path;
  // Only the canceller algorithm changes; shift, limiter and all other settings of `path` stay as
  // given.
  forward.canceller.algorithm = &kHeldCanceller;
  return forward;
}

ForwardLevels forwardLevels(const ConvolverKernel& room, std::size_t latencyFrames,
                            const SourceSignal& source, std::size_t blocks,
                            const SignalPathConfig& path) {
  const ScopedFlushDenormals flushDenormals;  // as the runs it is the reference of
  // At room gain 0 the room adds nothing: the loop is the forward path alone.
  ClosedLoop forward(room, latencyFrames, 0.0f, forwardPathOf(path));
  SourceReader reader(source);
  // Only whole blocks of the source are used; a remainder of fewer than six frames is dropped.
  blocks = std::min(blocks, source.frames() / kFramesPerBlock);

  ForwardLevels levels;
  std::vector<float> stretch(kReadBlocks * kFramesPerBlock);
  std::array<float, kFramesPerBlock> microphone, speaker;
  double squares = 0.0, total = 0.0;
  std::size_t inInterval = 0;
  for (std::size_t n = 0; n < blocks; ++n) {
    const std::size_t inStretch = (n % kReadBlocks) * kFramesPerBlock;
    // A new stretch is read at the start of each interval; the last one reads only the blocks that
    // are left, for example 3 blocks' frames when blocks exceeds a multiple of kReadBlocks by 3.
    if (inStretch == 0) reader.read(stretch.data(), std::min(kReadBlocks, blocks - n) * kFramesPerBlock);
    forward.step(stretch.data() + inStretch, microphone.data(), speaker.data());
    for (const float s : speaker) squares += static_cast<double>(s) * s;
    // An interval closes when it is full or at the last block; a short final interval is averaged
    // over its own frames only.
    if (++inInterval != kHowlIntervalBlocks && n + 1 != blocks) continue;
    levels.intervals.push_back(squares / static_cast<double>(inInterval * kFramesPerBlock));
    total += squares;
    squares = 0.0;
    inInterval = 0;
  }
  // The whole-run mean square over every frame run, or 0 when no block ran.
  levels.whole = blocks == 0 ? 0.0 : total / static_cast<double>(blocks * kFramesPerBlock);
  return levels;
}

}  // namespace howl
