#include <X11/Xlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "display/display_loss.h"

namespace howl {
namespace {

thread_local const DisplayLossHandler* lossHandler = nullptr;
// Whatever handler was in place before ours, for every other thread.
XIOErrorHandler previousHandler = nullptr;
std::mutex installation;

// Xlib calls this on a fatal I/O error of a connection; were it to return,
// Xlib would end the process.
int onFatalIoError(Display* display) {
  if (lossHandler == nullptr) {
    if (previousHandler != nullptr) return previousHandler(display);
    return 0;
  }
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  (*lossHandler)(std::string("display connection lost (X server ") +
                 (name != nullptr ? name : "?") + " gone)");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void routeDisplayLossToThisThread(const DisplayLossHandler* handler) {
  lossHandler = handler;
  const std::lock_guard lock(installation);
  const XIOErrorHandler replaced = XSetIOErrorHandler(onFatalIoError);
  if (replaced != onFatalIoError) previousHandler = replaced;
}

}  // namespace howl
