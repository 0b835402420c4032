/*
 * Copies the taps into the real input with zero imaginary parts, transforms them, then replaces
 * the first kResponseBins real outputs by their power in decibels.
 */
#include "display/response_analysis.h"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "display/fft.h"

namespace howl {

void analyseResponse(const Fft& fft, std::span<const float, 2048> taps, std::span<float> fftRe,
                     std::span<float> fftIm) noexcept {
  assert(fftRe.size() >= taps.size() && fftIm.size() >= taps.size());
  for (std::size_t n = 0; n < taps.size(); ++n) {
    fftRe[n] = taps[n];
    fftIm[n] = 0.0f;
  }
  fft.transform(fftRe, fftIm, -1);
  for (std::size_t k = 0; k < static_cast<std::size_t>(kResponseBins); ++k) {
    // Power in single precision; the 1e-19 floor keeps the log finite.
    const float power = fftRe[k] * fftRe[k] + fftIm[k] * fftIm[k];
    // Stored as float first, so the sum is rounded to single precision before log10 reads it.
    fftRe[k] = power;
    fftRe[k] = static_cast<float>(10.0 * std::log10(static_cast<double>(fftRe[k]) + 1e-19));
  }
}

}  // namespace howl
