#pragma once

#include <string>

#include "display/display_loss.h"
#include "display/drawing_surface.h"

namespace howl {

// Result of openWindow when the arguments are fine but no window could be
// made (no display, for instance).
inline constexpr int kWindowUnavailable = -2;

// Opens the system's window: checks the arguments as DrawingSurface::open
// does, opens a native window of width x height on its own thread, then
// opens the surface (cleared, default palette) and attaches the window to
// it, so the window lives as long as the surface. Returns 0 on success,
// kSurfaceBadArguments or kWindowUnavailable otherwise; on failure nothing
// is printed and the surface stays as it was (closed, so drawing does
// nothing). A window opened earlier for the surface is closed first.
// Called from the thread that owns the surface. When `reason` is given, a
// failure to make the window is described there for the caller to show.
// Should the display go away later, `onLost` (if given) is called once, on
// the window's thread, with the reason; the surface then goes on without a
// window, as if none could have been made.
int openWindow(DrawingSurface& surface, int width, int height, int depth, int pages, int flags,
               int refreshRate, std::string* reason = nullptr, DisplayLossHandler onLost = {});

}  // namespace howl
