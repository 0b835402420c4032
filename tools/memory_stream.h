#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace howl {

// A C stream that writes into memory, for libraries that write their
// output to a FILE* they then close themselves: what they wrote can be
// checked before any of it reaches a file.
//
//   MemoryStream memory;
//   library_set_output(memory.stream());   // the library writes and closes it
//   ... library finishes ...
//   memory.closedByLibrary();
//   std::string bytes = memory.contents();
class MemoryStream {
 public:
  // Throws std::bad_alloc when the stream cannot be opened.
  MemoryStream();
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* stream() const noexcept { return stream_; }
  // The stream was closed by whoever was given it; its contents are final.
  void closedByLibrary() noexcept { stream_ = nullptr; }
  // What was written, once the stream is closed.
  std::string contents() const;

 private:
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace howl
