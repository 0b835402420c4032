#pragma once

#include "dsp/nonblocking.h"

namespace howl {

// Instruction-set extensions that the processor offers and the operating
// system has enabled (register state saved on context switch).
struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
};

// Queries the processor. Pure and lock-free, so it may run on any thread.
CpuFeatures detectCpuFeatures() noexcept HOWL_NONBLOCKING;

}  // namespace howl
