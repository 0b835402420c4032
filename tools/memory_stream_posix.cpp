/*
 * Backs MemoryStream with open_memstream, whose buffer and size are final only once the stream
 * closes.
 */
#include <cstdlib>
#include <new>

#include "tools/memory_stream.h"

namespace howl {

MemoryStream::MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {
  if (stream_ == nullptr) throw std::bad_alloc();
}

MemoryStream::~MemoryStream() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(buffer_);
}

std::string MemoryStream::contents() const {
  // An open stream gives an empty string.
  if (stream_ != nullptr || buffer_ == nullptr) return {};
  return std::string(buffer_, size_);
}

}  // namespace howl
