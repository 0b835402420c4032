#include <windows.h>

#include "app/stop_request.h"

namespace howl {
namespace {

// Windows ends the process as soon as the handler returns from a close,
// log-off or shut-down event, and in any case after about 5 s (the close
// event's limit; log-off and shut-down allow no more). The handler holds on
// to the event until the main loop has stopped the stream and written the
// dump, or until this much of that time has passed.
constexpr DWORD kEndingEventWaitMilliseconds = 4500;
constexpr DWORD kPollMilliseconds = 10;

bool endsTheProcess(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Runs on a thread the console creates. For ctrl-c and ctrl-break, TRUE
// keeps the process alive and the main loop shuts down in its own time; for
// the events that end the process it waits for the shut-down first.
BOOL WINAPI onConsoleEvent(DWORD event) {
  requestStop();
  if (endsTheProcess(event)) {
    const ULONGLONG start = GetTickCount64();
    while (!shutdownComplete() && GetTickCount64() - start < kEndingEventWaitMilliseconds) {
      Sleep(kPollMilliseconds);
    }
  }
  return TRUE;
}

}  // namespace

void installStopRequestHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

}  // namespace howl
