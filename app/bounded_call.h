#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace howl {

// Runs `call` on a thread of its own and waits for it at most `limit`: for
// calls into an audio library that may never return (letting go of a
// server that is stuck or gone hangs inside the server's client library).
// True when the call finished in time. False when it is still running: it
// was left behind, still using what it was given, and the caller must end
// the process without waiting for it (endProcessNow). With no thread to
// spare the call runs on the calling thread, unbounded. Not for the audio
// thread (it starts a thread).
bool finishedWithin(std::function<void()> call, std::chrono::milliseconds limit);

// Writes `line` and a newline to stderr, flushes every stream, and ends
// the process with `code` at once: no destructors, no handlers at exit,
// which a call left behind could still be inside.
[[noreturn]] void endProcessNow(std::string_view line, int code);

}  // namespace howl
