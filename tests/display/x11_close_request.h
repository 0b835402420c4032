#pragma once

namespace howl::testing_support {

// Sends the window manager's close request (WM_PROTOCOLS / WM_DELETE_WINDOW)
// to the X window `id`, as a close button would. False when no display.
bool sendCloseRequest(unsigned long id);

}  // namespace howl::testing_support
