/*
 * Creates a native window for a surface, then opens the surface and hands it the window.
 */
#include "display/window.h"

#include <string>

#include "display/sdl_window.h"

namespace howl {

int openWindow(DrawingSurface& surface, int width, int height, int depth, int pages, int flags,
               int refreshRate, std::string* reason, DisplayLossHandler onLost) {
  if (!DrawingSurface::acceptsMode(width, height, depth)) return kSurfaceBadArguments;
  surface.attach(nullptr);  // one SDL window at a time
  std::string error;
  std::unique_ptr<SdlWindow> window = SdlWindow::create(surface, width, height, error, std::move(onLost));
  if (window == nullptr) {
    if (reason != nullptr) *reason = error;
    return kWindowUnavailable;
  }
  // The surface's own result is returned even when it is not 0, and the window is attached either
  // way.
  const int opened = surface.open(width, height, depth, pages, flags, refreshRate);
  surface.attach(std::move(window));
  return opened;
}

}  // namespace howl
