#pragma once

#include <span>

namespace howl {

class DrawingSurface;
struct SignalPathConfig;

// The exit code when "out.txt" could not be written at the end.
inline constexpr int kDumpFailedExitCode = 1;

// The entry routine once the window is open: builds the FFT tables, reads
// the device option, opens and starts the audio stream, runs the main loop,
// writes "out.txt" and shuts the stream down (within a bounded time: past
// it the process ends at once, with the same exit code). A set-up failure
// shows its "!!! " line in the window (and on stderr, with the audio
// library's reason), waits 3 s or for a key or a stop request, and ends
// without the dump. A stream that stops delivering blocks while the program
// runs (the audio server or the device gone) ends the main loop the same
// way: its "!!! " line, the dump, the pause. Returns the exit code: 0, or
// kDumpFailedExitCode when "out.txt" could not be written (a read-only
// folder, a full disk), so that a script never takes a lost result for a
// written one.
//
// Keys in the window besides ESC and ctrl-c: L locks the canceller (its taps
// held, cancelling goes on) or lets it learn again, R takes it back to its
// start (the start taps of `config`), S writes "out.txt" now and goes on;
// each says what it did on stderr. `locked`: start locked.
//
// The window's title shows, once a pass, the state (learning or locked),
// how far the loop is from feedback without the canceller as the latest
// taps tell, where it would ring first, whether the output howls, and the
// restarts and kill-switch mutes so far; with `status` the same goes to
// stderr as a line. A mute of the kill switch (config.howlWatch) is said
// on stderr.
struct LiveSettings {
  bool locked = false;
  bool status = false;
};
int runLiveProgram(DrawingSurface& surface, std::span<const char* const> arguments,
                   const SignalPathConfig& config, const LiveSettings& settings = {});

}  // namespace howl
