#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace howl {

// Where an open loop, sampled on an FFT grid at 8 kHz, meets the positive
// real axis. The loop is X(f) e^(-j 2 pi f / 8000): the shifter's output
// reaches the loudspeaker one sample after the error it was made from, so
// every loop the canceller's side closes carries that delay on top of X.
// A loop g X howls once g times its value at such a crossing reaches +1,
// so the largest crossing sets the gain at which it first does.
struct LoopCrossing {
  double value = 0.0;      // largest real part at a crossing; 0: none crosses
  double frequency = 0.0;  // Hz
};

// valueAt(b) returns {Re X, Im X} at bin b of fftSize (b = 0 .. bins - 1).
// Crossings are interpolated linearly between grid points.
template <typename ValueAt>
LoopCrossing largestCrossing(std::size_t bins, std::size_t fftSize, const ValueAt& valueAt) {
  const auto loop = [&](std::size_t b) {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(b) / static_cast<double>(fftSize);
    const double c = std::cos(w), s = std::sin(w);
    const auto [re, im] = valueAt(b);
    // (re + j im)(c - j s)
    return std::pair{re * c + im * s, im * c - re * s};
  };
  LoopCrossing best;
  auto [previousRe, previousIm] = loop(0);
  if (previousIm == 0.0 && previousRe > 0.0) best.value = previousRe;
  for (std::size_t b = 1; b < bins; ++b) {
    const auto [loopRe, loopIm] = loop(b);
    if ((previousIm < 0.0) != (loopIm < 0.0) || loopIm == 0.0) {
      const double t = loopIm == previousIm ? 1.0 : previousIm / (previousIm - loopIm);
      const double crossing = previousRe + t * (loopRe - previousRe);
      if (crossing > best.value) {
        best.value = crossing;
        best.frequency = 8000.0 * (static_cast<double>(b) - 1.0 + t) / static_cast<double>(fftSize);
      }
    }
    previousRe = loopRe;
    previousIm = loopIm;
  }
  return best;
}

}  // namespace howl
