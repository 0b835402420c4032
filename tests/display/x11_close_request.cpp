/*
 * Opens a private connection to the default display and sends the target window a WM_PROTOCOLS
 * client message naming WM_DELETE_WINDOW. It flushes before closing, so the request leaves before
 * the connection goes.
 */
#include "tests/display/x11_close_request.h"

#include <X11/Xlib.h>

namespace howl::testing_support {

bool sendCloseRequest(unsigned long id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace howl::testing_support
