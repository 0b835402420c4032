#pragma once

#include <cstddef>
#include <memory>

namespace howl {

struct FftwFree {
  void operator()(float* p) const noexcept;
};

// A zeroed float array from FFTW's allocator, aligned for its SIMD code.
class FloatBuffer {
 public:
  FloatBuffer() = default;
  explicit FloatBuffer(std::size_t count);
  float* data() noexcept { return data_.get(); }
  const float* data() const noexcept { return data_.get(); }
  float& operator[](std::size_t i) noexcept { return data_[i]; }
  float operator[](std::size_t i) const noexcept { return data_[i]; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::unique_ptr<float[], FftwFree> data_;
  std::size_t size_ = 0;
};

}  // namespace howl
