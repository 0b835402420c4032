#include <gtest/gtest.h>

#include <string>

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

// With no display server to talk to, opening fails quietly (nothing
// printed, no invisible stand-in window) and the rest of the surface keeps
// working: drawing does nothing, keys still queue.
TEST(OpenWindow, WithoutADisplayFailsQuietlyAndLeavesTheSurfaceClosed) {
  struct Case {
    const char* name;
    const char* display;  // null: unset
    const char* driver;
  };
  const Case cases[] = {
      {"no server at DISPLAY", ":9876", "x11"},
      {"DISPLAY unset", nullptr, nullptr},
      {"DISPLAY empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.display != nullptr)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    if (c.driver != nullptr)
      setenv("SDL_VIDEODRIVER", c.driver, 1);
    else
      unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");

    DrawingSurface surface;
    surface.setWindowTitle("no window");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string reason;
    const int result = openWindow(surface, 1025, 561, 8, 1, 0, 0, &reason);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, kWindowUnavailable);
    EXPECT_EQ(reason.rfind("no window", 0), 0u) << reason;  // the caller can say why
    EXPECT_FALSE(surface.isOpen());
    surface.fillBox(0, 0, 10, 10, 15);
    surface.printLine("!!! no ASIO device");
    EXPECT_TRUE(surface.pixels().empty());
    EXPECT_EQ(surface.readKey(), "");
    surface.pushKey("\x1b");
    EXPECT_EQ(surface.readKey(), "\x1b");
  }
}

}  // namespace
}  // namespace howl
