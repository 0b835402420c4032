#pragma once

// The taps a program wrote in the out.txt format, read with the reader of
// `howl picture` (app/taps_file.h, compiled into the test), and the line
// form on the way.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fault_files.h"
#include "app/taps_file.h"

namespace howl::testing {

struct Dump {
  std::size_t lines = 0;
  bool allCrLf = true;
  std::vector<float> taps;            // empty unless the file reads as taps
  std::optional<std::string> error;   // why it does not, if so
};

inline Dump readDump(const std::filesystem::path& path) {
  Dump dump;
  const std::string text = readBytes(path);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos || end == start || text[end - 1] != '\r') dump.allCrLf = false;
    ++dump.lines;
    start = end == std::string::npos ? text.size() : end + 1;
  }
  std::array<float, kTapsFileLines> taps{};
  dump.error = readTapsFile(path, taps);
  if (!dump.error) dump.taps.assign(taps.begin(), taps.end());
  return dump;
}

}  // namespace howl::testing
