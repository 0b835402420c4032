#pragma once

#include <cstdint>

#include "dsp/nonblocking.h"

// Inner loops of the kernel variants, one translation unit each, so that
// only those units are compiled for the wider instruction sets. Keep these
// units free of inline library code: an inline function instantiated there
// could be picked by the linker for the baseline code as well.

namespace howl::fbblas {

// sum over k < n of taps[k] * window[k]
using DotKernel = float (*)(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
// taps[k] = taps[k] + step * window[k]
using AxpyKernel = void (*)(float* taps, float step, const float* window,
                            std::int64_t n) noexcept HOWL_NONBLOCKING;
// taps[k] = taps[k] + step * window[k], then returns the sum over k < n of
// taps[k] * window[k - 1] with the updated taps: the update of one canceller
// step and the filter output of the next in one pass. window[-1] must be
// readable. Each variant updates and sums exactly as its AxpyKernel followed
// by its DotKernel over window - 1 would.
using UpdateDotKernel = float (*)(float* taps, float step, const float* window,
                                  std::int64_t n) noexcept HOWL_NONBLOCKING;

float dotScalar(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
void axpyScalar(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
float updateDotScalar(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;

#if defined(HOWL_FBBLAS_X86)
float dotAvx2(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
void axpyAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
float updateDotAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
float dotAvx512(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
void axpyAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
float updateDotAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
#endif

}  // namespace howl::fbblas
