#pragma once

#include <functional>
#include <string>

namespace howl {

// Called on the window thread, with a one-line reason, when the connection
// to the display server breaks.
using DisplayLossHandler = std::function<void(const std::string& reason)>;

// Makes a broken display connection on the calling thread (the one thread
// that talks to the window system) call `*handler` instead of letting the
// window system's library end the whole process. The handler must outlive
// the thread's use of the window system. After it returns the thread never
// returns into that library (it holds state the library cannot recover):
// it stays parked until the process ends. Other threads keep the library's
// behaviour. Calling it again (after the window system is up, in case the
// window library put its own handler in place meanwhile) is harmless.
// Without a window system that can report such a loss this does nothing.
void routeDisplayLossToThisThread(const DisplayLossHandler* handler);

}  // namespace howl
