/*
 * Takes FloatBuffer storage from FFTW's aligned allocator, zeroed and at least one float even for
 * count 0, and returns it to fftwf_free.
 */
#include "room/fftw_buffer.h"

#include <fftw3.h>

#include <algorithm>
#include <new>

namespace howl {

void FftwFree::operator()(float* p) const noexcept { fftwf_free(p); }

FloatBuffer::FloatBuffer(std::size_t count) : size_(count) {
  float* p = fftwf_alloc_real(std::max<std::size_t>(count, 1));
  if (p == nullptr) throw std::bad_alloc();
  data_.reset(p);
  std::fill_n(p, std::max<std::size_t>(count, 1), 0.0f);
}

}  // namespace howl
