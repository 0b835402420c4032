/*
 * Installs, on first use, a SIGABRT handler that writes the calling thread's message and exits
 * with code 0. A thread-local pointer limits this to threads that asked for it; any other thread's
 * abort goes to the earlier disposition.
 */
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "app/abort_guard.h"

namespace howl {
namespace {

thread_local const char* guardedMessage = nullptr;
struct sigaction previousAction {};
std::once_flag installed;

// Async-signal-safe: write and _exit, or the previous disposition again.
void onAbort(int signalNumber) {
  if (guardedMessage != nullptr) {
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, guardedMessage, std::strlen(guardedMessage));
    _exit(0);
  }
  // The earlier disposition is put back before re-raising, so an unguarded thread's abort behaves
  // as it would without this handler.
  sigaction(signalNumber, &previousAction, nullptr);
  raise(signalNumber);
}

}  // namespace

void exitInsteadOfAbortOnThisThread(const char* message) {
  guardedMessage = message;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = onAbort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &previousAction);
  });
}

}  // namespace howl
