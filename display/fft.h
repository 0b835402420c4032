#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/nonblocking.h"

namespace howl {

inline constexpr std::int64_t kFftSize = 2048;

// Twiddle factors and bit-reversal pairs of the 2048-point transform.
struct FftTables {
  std::array<float, 1025> fftCos{};              // cos(2*pi*k/2048), k = 0..1023; [1024] stays 0
  std::array<float, 1025> fftSin{};              // sin(2*pi*k/2048), k = 0..1023; [1024] stays 0
  std::array<std::int64_t, 1025> fftSwapLow{};   // smaller index of each pair, ascending
  std::array<std::int64_t, 1025> fftSwapHigh{};  // its 11-bit reversal
  std::int64_t fftSwapCount = 0;                 // 992 once built
};

// The 2048-point complex FFT with its own tables, which its constructor
// builds; afterwards they are only read, so one object may transform on any
// number of threads at once, each on arrays of its own.
class Fft {
 public:
  Fft() noexcept;

  // In-place complex radix-2 decimation-in-time FFT of size 2048 on
  // re[0..2047] and im[0..2047] (both spans must hold at least 2048
  // elements; anything past 2047 is left untouched).
  //   sign == -1: X[k] = sum x[n] e^(-2 pi i nk/2048), unscaled.
  //   sign == +1: the same with e^(+...), then every output divided by 2048.
  // All arithmetic on data is single precision in a fixed order. The caller
  // keeps other threads off re and im during the call.
  void transform(std::span<float> re, std::span<float> im, std::int64_t sign) const noexcept
      HOWL_NONBLOCKING;

  const FftTables& tables() const noexcept { return tables_; }

 private:
  FftTables tables_;
};

}  // namespace howl
