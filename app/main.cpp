// howling-canceller: the live program. Opens the window, then runs the
// entry routine on the main thread; every ending exits with code 0.

#include <vector>

#include "app/host_platform.h"
#include "app/live_program.h"
#include "app/stop_request.h"
#include "display/drawing_surface.h"
#include "display/window.h"

int main(int argc, char** argv) {
  howl::installStopRequestHandlers();
  // Outlives every display thread (runLiveProgram joins them); its window
  // closes when it is destroyed.
  howl::DrawingSurface surface;
  surface.setWindowTitle(howl::startupBanner());
  // Result ignored: without a window drawing does nothing and no key comes,
  // so only a stop request from the terminal ends the program.
  howl::openWindow(surface, 1025, 561, 8, 1, 0, 0);
  const std::vector<const char*> arguments(argv, argv + argc);
  return howl::runLiveProgram(surface, arguments);
}
