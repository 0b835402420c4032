#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace howl {

// The first channel of a sound file at the room rate (48 kHz).
struct WavChannel {
  std::vector<float> samples;  // at most the frames asked for
  std::size_t fileFrames = 0;  // frames the file holds
};

// Reads up to maxFrames frames of the first channel of `path`. Throws
// RoomError (room_response.h) naming `what` (e.g. `source "x.wav"`) when
// the file cannot be read, is not at 48 kHz, is longer than maxFrames and
// refuseLonger is set, or holds a non-finite sample.
WavChannel readFirstChannel(const std::string& path, const std::string& what,
                            std::size_t maxFrames, bool refuseLonger);

}  // namespace howl
