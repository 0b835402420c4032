#pragma once

#include <cstdint>

#include "dsp/nonblocking.h"

namespace howl {

// Flush-to-zero and denormals-are-zero for the calling thread's SSE unit, so
// that decaying recursive filters do not fall into slow subnormal arithmetic.
// No effect where the platform has no such control.
// Returns the previous control state for restoreFloatControl.
std::uint32_t enableFlushDenormals() noexcept HOWL_NONBLOCKING;
void restoreFloatControl(std::uint32_t previous) noexcept HOWL_NONBLOCKING;

// Sets flush-to-zero for the lifetime of the object on the constructing
// thread and restores the previous setting when it ends: around each audio
// callback, or around the loop of a processing thread this program owns.
// Both ends cost one read and one write of the control register.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() noexcept : previous_(enableFlushDenormals()) {}
  ~ScopedFlushDenormals() { restoreFloatControl(previous_); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  std::uint32_t previous_;
};

}  // namespace howl
