#pragma once

#include <cstddef>

#include "dsp/nonblocking.h"

namespace howl {

// The field's standard evaluation run, in four phases of 7.5 s:
//   1  0 - 7.5 s     the room gain 3 dB below the maximum stable gain
//                    without cancellation
//   2  7.5 - 15 s    a ramp, linear in dB, to the target gain
//   3  15 - 22.5 s   hold
//   4  22.5 - 30 s   the microphone moves (at the start of the phase) and
//                    the gain holds
// Measures are taken over phases 3 and 4. Gains are relative, as roomGain
// takes them (0 dB: the analytic maximum stable gain without cancellation).
struct StandardProtocol {
  double targetDb = 10.0;
  double phaseSeconds = 7.5;
  double startDb = -3.0;
  double moveDistanceMetres = 1.0;
  double moveFadeSeconds = 0.01;

  double runSeconds() const noexcept { return 4.0 * phaseSeconds; }
  double rampStartSeconds() const noexcept { return phaseSeconds; }
  double measureStartSeconds() const noexcept { return 2.0 * phaseSeconds; }
  double moveSeconds() const noexcept { return 3.0 * phaseSeconds; }
  // 1 .. 4; the end of a phase belongs to the next one.
  int phaseAt(double seconds) const noexcept HOWL_NONBLOCKING;
  // Relative room gain in dB at time `seconds`.
  double gainDbAt(double seconds) const noexcept HOWL_NONBLOCKING;
};

}  // namespace howl
