#pragma once

#include <cstdint>

#include "dsp/array_descriptor.h"
#include "dsp/nonblocking.h"

namespace howl {

// Vector kernels of the canceller. The delay line `line` holds 2n samples in
// two mirrored halves; `pos` (0..n-1) marks the newest sample, so entries
// pos..pos+n-1 are the n newest samples, newest first, and tap k meets entry
// pos+k. Audio thread only; neither kernel allocates, locks or waits.
//
// A call whose descriptors cannot hold n taps and 2n line entries of 4-byte
// floats changes nothing (FBBLAS_FIR then returns 0.0); a position outside
// 0..n-1 is first brought into that range.

// Moves pos one entry down (0 wraps to n-1), stores x at pos and pos+n, and
// returns sum over k < n of taps[k] * line[pos+k]. Never writes the taps.
float FBBLAS_FIR(float x, const ArrayDescriptor* line, const ArrayDescriptor* taps,
                 std::int64_t n, std::int64_t* pos) noexcept HOWL_NONBLOCKING;

// taps[k] += step * line[pos+k] for k < n, with pos as FBBLAS_FIR left it.
// Never writes the line or the position.
void FBBLAS_LMS(const ArrayDescriptor* taps, float step, const ArrayDescriptor* line,
                std::int64_t n, std::int64_t pos) noexcept HOWL_NONBLOCKING;

// The canceller's own pass, in place of FBBLAS_LMS(taps, step, line, n,
// *pos) followed by FBBLAS_FIR(x, line, taps, n, pos): it updates the taps
// over the current window and, while each tap is at hand, sums the next
// filter output over the window that x starts. Taps, line, position and the
// result are those of the two calls made with the fused kernel's variant, to
// the bit. The same unusable arguments change nothing (result 0.0).
float fbblasUpdateAndFilter(const ArrayDescriptor* taps, float step, const ArrayDescriptor* line,
                            std::int64_t n, std::int64_t* pos, float x) noexcept HOWL_NONBLOCKING;

// The loops of one kernel choice (constant data, see fbblasKernelSet). The
// overloads below that take one run with it and never read the process's
// choice, so a canceller that holds its own set shares nothing mutable with
// any other.
struct FbblasKernelSet;

float FBBLAS_FIR(const FbblasKernelSet& kernels, float x, const ArrayDescriptor* line,
                 const ArrayDescriptor* taps, std::int64_t n,
                 std::int64_t* pos) noexcept HOWL_NONBLOCKING;
void FBBLAS_LMS(const FbblasKernelSet& kernels, const ArrayDescriptor* taps, float step,
                const ArrayDescriptor* line, std::int64_t n, std::int64_t pos) noexcept HOWL_NONBLOCKING;
float fbblasUpdateAndFilter(const FbblasKernelSet& kernels, const ArrayDescriptor* taps,
                            float step, const ArrayDescriptor* line, std::int64_t n,
                            std::int64_t* pos, float x) noexcept HOWL_NONBLOCKING;

// Instruction-set variants of the kernels. The scalar variant sums the
// filter output in tap order and rounds step * sample before adding it; the
// wide variants sum in blocks and update each tap with one fused
// multiply-add, so their results differ from it by rounding only. The wide
// variants share one summation order and agree with each other to the bit,
// so a choice between them changes the speed and never the results.
enum class FbblasVariant { scalar, avx2, avx512 };

// The variant each kernel runs with: the filter output (FBBLAS_FIR), the tap
// update (FBBLAS_LMS) and the fused pass (fbblasUpdateAndFilter).
struct FbblasKernelChoice {
  FbblasVariant filter = FbblasVariant::scalar;
  FbblasVariant update = FbblasVariant::scalar;
  FbblasVariant fused = FbblasVariant::scalar;
  bool operator==(const FbblasKernelChoice&) const = default;
};

const char* fbblasVariantName(FbblasVariant variant) noexcept;
bool fbblasVariantSupported(FbblasVariant variant) noexcept HOWL_NONBLOCKING;
// The widest variant this processor supports.
FbblasVariant fbblasBestVariant() noexcept HOWL_NONBLOCKING;

// The kernels start with the fastest supported variant of each, timed on this
// processor on the first use (some tens of microseconds, once per process):
// the widest is not always the fastest, for the moving window's loads
// straddle cache lines more often the wider they are.
FbblasKernelChoice fbblasMeasuredKernels() noexcept;

// The rule of that choice, given each variant's time in the order scalar,
// avx2, avx512 (negative: not supported, not timed): the fastest, except
// that a wider variant must beat a narrower one by more than
// kFbblasWiderMargin, so noise in the timing and the wider unit's cost to
// the rest of the program (power, clock) settle a near tie for the narrower.
inline constexpr double kFbblasWiderMargin = 0.05;
FbblasVariant fbblasFastestVariant(const double (&nanoseconds)[3]) noexcept;

// Overrides for tests and benchmarks. Any thread; takes effect at the next
// call of the kernels above that take no set, and for every canceller built
// afterwards (a canceller keeps the set it was built with). Return false and
// keep the current choice when the processor lacks a variant.
bool selectFbblasVariant(FbblasVariant variant) noexcept;  // all three kernels
bool selectFbblasKernels(FbblasKernelChoice choice) noexcept;
FbblasKernelChoice selectedFbblasKernels() noexcept;

// The loops of a choice, for a choice of supported variants only.
const FbblasKernelSet& fbblasKernelSet(FbblasKernelChoice choice) noexcept;

}  // namespace howl
