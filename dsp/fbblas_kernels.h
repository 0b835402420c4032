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

float dotScalar(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
void axpyScalar(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;

#if defined(HOWL_FBBLAS_X86)
float dotAvx2(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
void axpyAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
float dotAvx512(const float* taps, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
void axpyAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept HOWL_NONBLOCKING;
#endif

}  // namespace howl::fbblas
