/*
 * Works like the POSIX version, using std::signal. The first call installs a SIGABRT handler that
 * writes a guarded thread's message to descriptor 2 and exits with 0. On other threads the handler
 * restores the earlier handler and raises the signal again.
 */
#include <io.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/abort_guard.h"

namespace howl {
namespace {

thread_local const char* guardedMessage = nullptr;
void (*previousHandler)(int) = SIG_DFL;
std::once_flag installed;

void onAbort(int signalNumber) {
  if (guardedMessage != nullptr) {
    _write(2, guardedMessage, static_cast<unsigned>(std::strlen(guardedMessage)));
    std::_Exit(0);
  }
  std::signal(signalNumber, previousHandler);
  std::raise(signalNumber);
}

}  // namespace

void exitInsteadOfAbortOnThisThread(const char* message) {
  guardedMessage = message;
  std::call_once(installed, [] { previousHandler = std::signal(SIGABRT, onAbort); });
}

}  // namespace howl
