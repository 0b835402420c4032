#pragma once

#include <cstdint>

namespace howl {

// The array record the vector kernels receive: eight 64-bit fields.
struct ArrayDescriptor {
  void* data = nullptr;   // address that index 0 maps to
  void* base = nullptr;   // start of the storage
  std::int64_t totalBytes = 0;
  std::int64_t elementBytes = 0;
  std::int64_t dimensions = 0;
  std::int64_t elements = 0;
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
};

static_assert(sizeof(void*) != 8 || sizeof(ArrayDescriptor) == 64,
              "the kernels expect a 64-byte record on 64-bit platforms");

}  // namespace howl
