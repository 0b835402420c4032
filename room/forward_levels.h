#pragma once

#include <cstddef>
#include <vector>

#include "dsp/howl_criterion.h"
#include "dsp/signal_path_config.h"
#include "room/partitioned_convolver.h"
#include "room/source_signal.h"

namespace howl {

// What the forward path (shift and limiter, no echo, no canceller) makes
// of a run's source alone, per 100 ms interval from the run's start: the
// reference the howl criterion judges the loudspeaker against
// (intervalHowls). It depends neither on the room gain nor on the
// canceller, so a search computes it once per path.
struct ForwardLevels {
  // Mean squares, one per interval; the last covers what is left of the
  // run when that is less than a whole interval.
  std::vector<double> intervals;
  double whole = 0.0;  // mean square over the run

  // Whether the loudspeaker's interval `interval` howls, given its mean
  // square and its share of limited samples.
  bool howls(std::size_t interval, double speakerMeanSquare, double limitedShare,
             const HowlCriterion& criterion) const noexcept;
};

// The path as the forward path alone: the canceller's taps held at zero.
SignalPathConfig forwardPathOf(const SignalPathConfig& path);

// The forward levels of the first `blocks` 6-frame blocks of `source`, for
// a run of `path` in `room` (whose echo the forward path does not hear)
// with the given round trip.
ForwardLevels forwardLevels(const ConvolverKernel& room, std::size_t latencyFrames,
                            const SourceSignal& source, std::size_t blocks,
                            const SignalPathConfig& path);

}  // namespace howl
