/*
 * Builds the tables of the 2048-point FFT once and runs the in-place radix-2 transform from them.
 * The constructor fills the twiddle tables from a quarter wave and lists each index pair that bit
 * reversal exchanges. transform first swaps those pairs in both arrays, then runs 11 butterfly
 * stages, then scales by 1/2048 when the sign is +1. The tables are the only state shared between
 * calls and are only read after construction.
 */
#include "display/fft.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace howl {
namespace {

void buildTwiddles(FftTables& t, std::int64_t n) noexcept {
  const std::int64_t half = n / 2;
  const std::int64_t quarter = n / 4;
  t.fftCos[0] = 1.0f;
  // The quarter-wave points are set exactly, because cos(pi/2) computed in floating point is not
  // exactly zero.
  t.fftCos[static_cast<std::size_t>(quarter)] = 0.0f;
  t.fftSin[0] = 0.0f;
  t.fftSin[static_cast<std::size_t>(quarter)] = 1.0f;
  // Only the first quarter wave is evaluated; cos(pi - x) = -cos x and
  // sin(pi/2 +- x) = cos x fill the rest, so the tables agree exactly.
  const double step = 6.283185307179586 / static_cast<double>(n);
  for (std::int64_t i = 1; i < quarter; ++i) {
    const float c = static_cast<float>(std::cos(static_cast<double>(i) * step));
    t.fftCos[static_cast<std::size_t>(i)] = c;
    // With half = 1024 and i running 1..511, these writes cover indices 513..1023, and index 512
    // is the exact zero set above.
    t.fftCos[static_cast<std::size_t>(half - i)] = -c;
    t.fftSin[static_cast<std::size_t>(quarter - i)] = c;
    t.fftSin[static_cast<std::size_t>(quarter + i)] = c;
  }
}

// Bit reversal of i within log2(n) bits, walking from the top bit down.
std::int64_t reverseBits(std::int64_t i, std::int64_t n) noexcept {
  std::int64_t remaining = i;
  std::int64_t reversed = 0;
  std::int64_t weight = 1;
  // Bits are tested from n/2 downward while the weight rises, so the top bit of i lands at the
  // bottom; for n = 8 and i = 6 (110), bit 4 adds 1, bit 2 adds 2, and the result is 3 (011).
  for (std::int64_t bit = n / 2; remaining > 0; bit /= 2) {
    if (bit <= remaining) {
      reversed += weight;
      remaining -= bit;
    }
    weight *= 2;
  }
  return reversed;
}

void buildSwapPairs(FftTables& t, std::int64_t n) noexcept {
  t.fftSwapCount = 0;
  // 0 and n - 1 reverse to themselves and are skipped; i < r keeps each pair once and in ascending
  // order of its smaller index.
  for (std::int64_t i = 1; i <= n - 2; ++i) {
    const std::int64_t r = reverseBits(i, n);
    if (i < r) {
      const auto slot = static_cast<std::size_t>(t.fftSwapCount);
      t.fftSwapLow[slot] = i;
      t.fftSwapHigh[slot] = r;
      ++t.fftSwapCount;
    }
  }
}

void permute(const FftTables& tables, std::span<float> data) noexcept {
  for (std::int64_t k = 0; k < tables.fftSwapCount; ++k) {
    const auto slot = static_cast<std::size_t>(k);
    std::swap(data[static_cast<std::size_t>(tables.fftSwapLow[slot])],
              data[static_cast<std::size_t>(tables.fftSwapHigh[slot])]);
  }
}

std::int64_t stageCount() noexcept {
  std::int64_t stages = 0;
  // Counts halvings of 2048, which gives 11 stages.
  for (std::int64_t n = kFftSize; n > 1; n /= 2) ++stages;
  return stages;
}

}  // namespace

// Building the tables here means transform never evaluates a sine and never allocates.
Fft::Fft() noexcept {
  buildTwiddles(tables_, kFftSize);
  buildSwapPairs(tables_, kFftSize);
}

void Fft::transform(std::span<float> re, std::span<float> im, std::int64_t sign) const noexcept {
  const FftTables& tables = tables_;
  assert(re.size() >= static_cast<std::size_t>(kFftSize));
  assert(im.size() >= static_cast<std::size_t>(kFftSize));
  permute(tables, re);
  permute(tables, im);

  const float signF = static_cast<float>(sign);
  std::size_t half = 1;
  std::size_t span = 2;
  // stride is the step through the twiddle table: a stage with span s needs angles 2 pi j / s,
  // which are entries j * 2048 / s.
  std::size_t stride = static_cast<std::size_t>(kFftSize / 2);
  const std::int64_t stages = stageCount();
  for (std::int64_t stage = 0; stage < stages; ++stage) {
    // Twiddle loop outside: each twiddle is loaded once per stage and applied
    // to all `stride` groups.
    for (std::size_t j = 0; j < half; ++j) {
      const float wr = tables.fftCos[j * stride];
      // The sign multiplies only the sine, so (wr, wi) is e^(sign i x).
      const float wi = signF * tables.fftSin[j * stride];
      for (std::size_t a = j; a < static_cast<std::size_t>(kFftSize); a += span) {
        const std::size_t b = a + half;
        const float tr = wr * re[b] - wi * im[b];
        const float ti = wr * im[b] + wi * re[b];
        // b is written from the old values at a before a is overwritten; reversing the order would
        // feed the new a into b.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] = re[a] + tr;
        im[a] = im[a] + ti;
      }
    }
    stride /= 2;
    half *= 2;
    span *= 2;
  }

  // Only the +1 direction is scaled, so a forward transform followed by the inverse returns the
  // input up to rounding.
  if (sign == 1) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(kFftSize); ++k) {
      re[k] = re[k] / 2048.0f;
      im[k] = im[k] / 2048.0f;
    }
  }
}

}  // namespace howl
