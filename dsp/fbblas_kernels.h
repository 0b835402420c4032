#pragma once

#include <cstdint>

// Inner loops of the kernel variants, one translation unit each, so that
// only those units are compiled for the wider instruction sets. Keep these
// units free of inline library code: an inline function instantiated there
// could be picked by the linker for the baseline code as well.

namespace howl::fbblas {

// sum over k < n of taps[k] * window[k]
using DotKernel = float (*)(const float* taps, const float* window, std::int64_t n) noexcept;
// taps[k] = taps[k] + step * window[k]
using AxpyKernel = void (*)(float* taps, float step, const float* window,
                            std::int64_t n) noexcept;

float dotScalar(const float* taps, const float* window, std::int64_t n) noexcept;
void axpyScalar(float* taps, float step, const float* window, std::int64_t n) noexcept;

#if defined(HOWL_FBBLAS_X86)
float dotAvx2(const float* taps, const float* window, std::int64_t n) noexcept;
void axpyAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept;
float dotAvx512(const float* taps, const float* window, std::int64_t n) noexcept;
void axpyAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept;
#endif

}  // namespace howl::fbblas
