/*
 * Walks a WAV file's chunks after the RIFF or RF64 header, noting the format chunk's block
 * alignment and the ds64 chunk's data size, until the data chunk, whose size over that alignment
 * is the declared frame count. Any short read, failed seek or more than 1024 chunks yields
 * nothing.
 */
#include "tools/wav_header.h"

#include <array>
#include <cstring>
#include <fstream>

namespace howl {
namespace {

constexpr int kMaxChunks = 1024;
// In RF64 this size defers to the ds64 chunk; in plain RIFF it means an open length.
constexpr std::uint32_t kOpenLength = 0xFFFFFFFFu;

std::uint64_t littleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  // Least significant byte first: bytes 0x34 0x12 give 0x1234.
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool readExactly(std::ifstream& in, unsigned char* into, std::streamsize count) {
  in.read(reinterpret_cast<char*>(into), count);
  return in.gcount() == count;
}

}  // namespace

std::optional<std::uint64_t> declaredWavFrames(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 12> riff{};
  if (!readExactly(in, riff.data(), 12)) return std::nullopt;
  const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(riff.data(), "RIFF", 4) != 0) ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }

  std::uint64_t blockAlign = 0;
  std::uint64_t ds64DataSize = 0;
  for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
    std::array<unsigned char, 8> header{};
    if (!readExactly(in, header.data(), 8)) return std::nullopt;
    const std::uint64_t size = littleEndian(header.data() + 4, 4);
    // Odd-sized chunks carry a pad byte: a 13-byte chunk occupies 14.
    const std::uint64_t padded = size + (size & 1u);
    std::array<unsigned char, 16> start{};
    const bool isData = std::memcmp(header.data(), "data", 4) == 0;
    if (isData) {
      const std::uint64_t bytes = rf64 && size == kOpenLength ? ds64DataSize : size;
      if (blockAlign == 0 || (!rf64 && size == kOpenLength)) return std::nullopt;
      // 48000 bytes at an alignment of 4 give 12000 frames.
      return bytes / blockAlign;
    }
    std::uint64_t consumed = 0;
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 14) {
      if (!readExactly(in, start.data(), 14)) return std::nullopt;
      blockAlign = littleEndian(start.data() + 12, 2);
      consumed = 14;
    } else if (std::memcmp(header.data(), "ds64", 4) == 0 && size >= 16) {
      if (!readExactly(in, start.data(), 16)) return std::nullopt;
      ds64DataSize = littleEndian(start.data() + 8, 8);
      consumed = 16;
    }
    // Skips the rest of the padded chunk, including any body not read above.
    in.seekg(static_cast<std::streamoff>(padded - consumed), std::ios::cur);
    if (!in) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace howl
