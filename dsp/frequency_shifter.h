#pragma once

#include <cstdint>

#include "dsp/nonblocking.h"
#include "dsp/phase_splitter.h"
#include "dsp/signal_path_config.h"

namespace howl {

struct FrequencyShifterState {
  std::int64_t shiftPhase = 0;  // 0 .. kShiftPeriod-1
  PhaseSplitterState splitter;
};

// Single-sideband shift up by 5 Hz at 8 kHz: y = sin(theta) a + cos(theta) b
// where (a, b) is the phase splitter's 90-degree pair and theta advances by
// 2 pi / 1600 per sample. The phase counter is advanced before use.
float frequencyShifter(FrequencyShifterState& state, float e) noexcept HOWL_NONBLOCKING;

}  // namespace howl
