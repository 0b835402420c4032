#pragma once

#include <cstdint>

namespace howl {

// Flush-to-zero and denormals-are-zero for the calling thread's SSE unit, so
// that decaying recursive filters do not fall into slow subnormal arithmetic.
// No effect where the platform has no such control.
// Returns the previous control state for restoreFloatControl.
std::uint32_t enableFlushDenormals() noexcept;
void restoreFloatControl(std::uint32_t previous) noexcept;

// Sets flush-to-zero for the lifetime of the object on the constructing
// thread; the owner of a processing thread puts one around its loop.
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
