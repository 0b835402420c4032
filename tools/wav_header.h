#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace howl {

// The frames a RIFF/RF64 WAV file's header promises: its data chunk's size
// (from the ds64 chunk in RF64) over the block alignment of its format
// chunk. Nothing when the header cannot be read that way, or when it leaves
// the length open (a data size of 0xFFFFFFFF, as streaming writers put it).
// Audio libraries cut the length to what the file holds; this tells how much
// it should hold.
std::optional<std::uint64_t> declaredWavFrames(const std::filesystem::path& path);

}  // namespace howl
