#include <windows.h>

#include "app/stop_request.h"

namespace howl {
namespace {

// Runs on a thread the console creates. Returning TRUE for ctrl-c and
// ctrl-break keeps the process alive so the main loop can shut down; for
// close, log-off and shut-down the system ends the process after a grace
// period, so this only gives the main loop a head start.
BOOL WINAPI onConsoleEvent(DWORD) {
  requestStop();
  return TRUE;
}

}  // namespace

void installStopRequestHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

}  // namespace howl
