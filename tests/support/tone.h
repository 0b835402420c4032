#pragma once

// A sine tone at 48 kHz, the fixture of tests that need a signal whose
// level the signal path passes unchanged.

#include <cmath>
#include <cstddef>
#include <vector>

namespace howl::testing {

// `frames` samples of a tone of `hz` at `amplitude`, from sample `start` of
// the tone on (so that pieces made one after another join up).
inline std::vector<float> tone(std::size_t frames, double amplitude, double hz = 500.0,
                               std::size_t start = 0) {
  std::vector<float> samples(frames);
  const double step = 2.0 * std::acos(-1.0) * hz / 48000.0;
  for (std::size_t n = 0; n < frames; ++n) {
    samples[n] = static_cast<float>(amplitude * std::sin(step * static_cast<double>(start + n)));
  }
  return samples;
}

}  // namespace howl::testing
