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

// Instruction-set variants of the two kernels. The scalar variant sums the
// filter output in tap order and rounds step * sample before adding it; the
// wide variants sum in blocks and update each tap with one fused
// multiply-add, so their results differ from it by rounding only.
enum class FbblasVariant { scalar, avx2, avx512 };

const char* fbblasVariantName(FbblasVariant variant) noexcept;
bool fbblasVariantSupported(FbblasVariant variant) noexcept HOWL_NONBLOCKING;
// The widest variant this processor supports; the kernels start with it.
FbblasVariant fbblasBestVariant() noexcept HOWL_NONBLOCKING;
// Override for tests and benchmarks. Returns false and keeps the current
// choice when the processor lacks the variant. Any thread; takes effect at
// the next kernel call.
bool selectFbblasVariant(FbblasVariant variant) noexcept;
FbblasVariant selectedFbblasVariant() noexcept;

}  // namespace howl
