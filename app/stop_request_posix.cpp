#include <signal.h>

#include "app/stop_request.h"

namespace howl {
namespace {

// Async-signal-safe: one lock-free atomic store.
void onStopSignal(int) { requestStop(); }

void handle(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installStopRequestHandlers() {
  handle(SIGINT);
  handle(SIGTERM);
  handle(SIGHUP);  // the terminal closed: end as asked, with the dump
  // A closed pipe on stderr makes a write fail instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace howl
