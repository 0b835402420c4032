#pragma once

#include <span>

namespace howl {

class DrawingSurface;

// The entry routine once the window is open: builds the FFT tables, reads
// the device option, opens and starts the audio stream, runs the main loop,
// shuts the stream down and writes "out.txt". A set-up failure shows its
// "!!! " line in the window (and on stderr), waits 3 s or for a key, and
// ends without the dump. Returns the exit code, which is always 0.
int runLiveProgram(DrawingSurface& surface, std::span<const char* const> arguments);

}  // namespace howl
