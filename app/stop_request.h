#pragma once

#include <chrono>

namespace howl {

// A stop request from the terminal: SIGINT, SIGTERM or SIGHUP (the terminal
// closed) on POSIX systems, where SIGPIPE is ignored as well; ctrl-c,
// ctrl-break, close, log-off and shut-down events on the Windows console.
// The handler only sets a lock-free atomic flag; the main loop polls it and
// ends the program as if ESC had been pressed.
void installStopRequestHandlers();

// True once a stop request has arrived (any thread).
bool stopRequested() noexcept;

// Sleeps for `duration`, in short slices, returning early once a stop
// request has arrived. Keys do not shorten it.
void sleepUnlessStopRequested(std::chrono::milliseconds duration);

// The program calls this once everything that must outlive a stop request
// is done (the coefficient dump written or given up). A platform that ends
// the process as soon as its handler returns (the Windows console's close,
// log-off and shut-down events) holds its handler until then, within the
// time the system allows.
void reportShutdownComplete() noexcept;
// True once reportShutdownComplete has been called (any thread).
bool shutdownComplete() noexcept;

// Platform layer and tests only: raises the flag as a signal would.
void requestStop() noexcept;
// Tests only: lowers the flag again.
void clearStopRequest() noexcept;

}  // namespace howl
