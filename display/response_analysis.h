#pragma once

#include <span>

#include "display/fft.h"

namespace howl {

inline constexpr int kResponseBins = 1024;

// Turns 2048 taps (an impulse response at 8 kHz) into the level of its
// frequency response: afterwards fftRe[k], k = 0..1023, holds
// 10*log10(|H(k)|^2 + 1e-19) dB for bin k (k * 8000/2048 Hz), so never less
// than -190 dB. fftRe[1024..2047] and fftIm[0..2047] keep raw transform output;
// elements from 2048 on are not touched. No other thread may be reading
// fftRe meanwhile.
void analyseResponse(const Fft& fft, std::span<const float, 2048> taps, std::span<float> fftRe,
                     std::span<float> fftIm) noexcept;

}  // namespace howl
