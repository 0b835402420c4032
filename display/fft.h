#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace howl {

inline constexpr std::int64_t kFftSize = 2048;

// Twiddle factors and bit-reversal pairs of the 2048-point transform. Built
// once by the initialising call of `fft` (main thread, at start-up) and only
// read afterwards, so transforms need no lock.
struct FftTables {
  std::array<float, 1025> fftCos{};              // cos(2*pi*k/2048), k = 0..1023; [1024] stays 0
  std::array<float, 1025> fftSin{};              // sin(2*pi*k/2048), k = 0..1023; [1024] stays 0
  std::array<std::int64_t, 1025> fftSwapLow{};   // smaller index of each pair, ascending
  std::array<std::int64_t, 1025> fftSwapHigh{};  // its 11-bit reversal
  std::int64_t fftSwapCount = 0;                 // 992 once built
};

// The module's tables (all zero until the first initialising call).
const FftTables& fftTables() noexcept;

// In-place complex radix-2 decimation-in-time FFT of size 2048 on re[0..2047]
// and im[0..2047] (both spans must hold at least 2048 elements; anything past
// 2047 is left untouched).
//   initialise != 0: builds the tables and returns without touching re, im.
//   sign == -1: X[k] = sum x[n] e^(-2 pi i nk/2048), unscaled.
//   sign == +1: the same with e^(+...), then every output divided by 2048.
// All arithmetic on data is single precision in a fixed order. Main thread
// only; the caller keeps other threads off re and im during the call.
void fft(std::span<float> re, std::span<float> im, std::int64_t sign,
         std::int64_t initialise) noexcept;

}  // namespace howl
