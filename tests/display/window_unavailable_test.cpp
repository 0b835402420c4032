#include <gtest/gtest.h>

#include <cstdlib>

#include "display/drawing_surface.h"
#include "display/window.h"

namespace howl {
namespace {

TEST(OpenWindow, RefusesBadArgumentsBeforeTouchingTheWindowSystem) {
  DrawingSurface surface;
  EXPECT_EQ(openWindow(surface, 0, 561, 8, 1, 0, 0), kSurfaceBadArguments);
  EXPECT_EQ(openWindow(surface, 1025, -1, 8, 1, 0, 0), kSurfaceBadArguments);
  EXPECT_EQ(openWindow(surface, 1025, 561, 12, 1, 0, 0), kSurfaceBadArguments);
  EXPECT_FALSE(surface.isOpen());
}

// With no X server to talk to, opening fails quietly and the rest of the
// surface keeps working: drawing does nothing, keys still queue.
TEST(OpenWindow, WithoutADisplayFailsAndLeavesTheSurfaceClosed) {
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", ":9876", 1);  // no server listens there
  unsetenv("WAYLAND_DISPLAY");
  DrawingSurface surface;
  surface.setWindowTitle("no window");
  EXPECT_EQ(openWindow(surface, 1025, 561, 8, 1, 0, 0), kWindowUnavailable);
  EXPECT_FALSE(surface.isOpen());
  surface.fillBox(0, 0, 10, 10, 15);
  surface.printLine("!!! no ASIO device");
  EXPECT_TRUE(surface.pixels().empty());
  EXPECT_EQ(surface.readKey(), "");
  surface.pushKey("\x1b");
  EXPECT_EQ(surface.readKey(), "\x1b");
}

}  // namespace
}  // namespace howl
