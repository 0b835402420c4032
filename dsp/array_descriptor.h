#pragma once

#include <array>
#include <cstddef>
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

// The record of a whole array of floats, indexed from 0.
template <std::size_t N>
ArrayDescriptor describeFloats(std::array<float, N>& values) noexcept {
  ArrayDescriptor descriptor;
  descriptor.data = values.data();
  descriptor.base = values.data();
  descriptor.totalBytes = static_cast<std::int64_t>(sizeof(values));
  descriptor.elementBytes = static_cast<std::int64_t>(sizeof(float));
  descriptor.dimensions = 1;
  descriptor.elements = static_cast<std::int64_t>(N);
  descriptor.lowerBound = 0;
  descriptor.upperBound = static_cast<std::int64_t>(N) - 1;
  return descriptor;
}

}  // namespace howl
