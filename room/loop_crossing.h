#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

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

// The one-sample delay on an FFT grid of fftSize at 8 kHz, bins 0 .. bins - 1:
// e^(-j w) = cosines[b] - j sines[b], w = 2 pi b / fftSize. Computed once
// for a grid that many loops are searched on.
struct DelayOnGrid {
  DelayOnGrid(std::size_t bins, std::size_t fftSize) : fftSize(fftSize), cosines(bins), sines(bins) {
    for (std::size_t b = 0; b < bins; ++b) {
      const double w = 2.0 * std::numbers::pi * static_cast<double>(b) / static_cast<double>(fftSize);
      cosines[b] = std::cos(w);
      sines[b] = std::sin(w);
    }
  }
  std::size_t fftSize;
  std::vector<double> cosines, sines;
};

// valueAt(b) returns {Re X, Im X} at bin b of the grid. Crossings are
// interpolated linearly between grid points.
template <typename ValueAt>
LoopCrossing largestCrossing(const DelayOnGrid& delay, const ValueAt& valueAt) {
  const auto loop = [&](std::size_t b) {
    const double c = delay.cosines[b], s = delay.sines[b];
    const auto [re, im] = valueAt(b);
    // (re + j im)(c - j s)
    return std::pair{re * c + im * s, im * c - re * s};
  };
  const std::size_t bins = delay.cosines.size();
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
        best.frequency =
            8000.0 * (static_cast<double>(b) - 1.0 + t) / static_cast<double>(delay.fftSize);
      }
    }
    previousRe = loopRe;
    previousIm = loopIm;
  }
  return best;
}

}  // namespace howl
