// Needs an X server (DISPLAY), xdotool and ImageMagick's import.
#include "display/window.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/drawing_surface.h"
#include "tests/display/x11_close_request.h"
#include "tests/support/shell_commands.h"
#include "tests/support/thread_sanitizer.h"

namespace howl {
namespace {

using namespace std::chrono_literals;

using testing::kThreadSanitizer;

std::string run(const std::string& command) {
  std::string out;
  // A time limit, so a stuck X server fails the case instead of hanging it.
  FILE* pipe = popen(("timeout 20 " + command).c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Shot screenshot(const std::string& windowId) {
  const auto path =
      std::filesystem::temp_directory_path() / ("window_test_" + std::to_string(getpid()) + ".png");
  run("import -window " + windowId + " " + path.string() + " 2>/dev/null");
  Shot shot;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.string().c_str()) != 0) {
    image.format = PNG_FORMAT_RGB;
    shot.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr) != 0) {
      shot.width = static_cast<int>(image.width);
      shot.height = static_cast<int>(image.height);
    }
  }
  std::filesystem::remove(path);
  return shot;
}

// Number of window pixels that differ from the frame buffer seen through the
// default palette (every pixel when the sizes differ).
std::size_t mismatches(const Shot& shot, const std::vector<std::uint8_t>& frame) {
  if (shot.width != kSurfaceWidth || shot.height != kSurfaceHeight) return frame.size();
  std::size_t bad = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const Rgb& c = defaultPalette()[frame[i]];
    if (shot.rgb[3 * i] != c.r || shot.rgb[3 * i + 1] != c.g || shot.rgb[3 * i + 2] != c.b) ++bad;
  }
  return bad;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    title_ = "surface window test " + std::to_string(getpid());
    surface_.setWindowTitle(title_);
    openResult_ = openWindow(surface_, kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0);
    for (int i = 0; i < 50 && windowId_.empty(); ++i) {
      windowId_ = run("xdotool search --name '" + title_ + "' 2>/dev/null | head -n 1");
      if (windowId_.empty()) std::this_thread::sleep_for(100ms);
    }
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_EQ(openResult_, 0);
    ASSERT_FALSE(windowId_.empty()) << "window not found by its title";
    while (!surface_.readKey().empty()) {
    }
  }

  // Polls the screen until it shows the frame buffer (or gives up after a
  // generous time: the machine may be busy).
  static std::size_t settledMismatches() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t bad = 0;
    do {
      bad = mismatches(screenshot(windowId_), surface_.pixels());
      if (bad == 0) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return bad;
  }

  static std::vector<std::string> readKeys(std::size_t count,
                                           std::chrono::milliseconds patience = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::vector<std::string> keys;
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::string key = surface_.readKey();
      if (key.empty())
        std::this_thread::sleep_for(20ms);
      else
        keys.push_back(std::move(key));
    }
    return keys;
  }

  static inline DrawingSurface surface_;
  static inline std::string title_;
  static inline std::string windowId_;
  static inline int openResult_ = -100;
};

TEST_F(WindowTest, ShowsTheFrameBufferThroughThePaletteWithoutAPresentCall) {
  EXPECT_EQ(surface_.screenSize(), std::make_pair(kSurfaceWidth, kSurfaceHeight));
  EXPECT_EQ(settledMismatches(), 0u) << "freshly opened window is not all black";

  for (int i = 0; i < 256; ++i) surface_.fillBox(i * 4.0f, 0, i * 4.0f + 3, 40, i);
  surface_.fillBox(0, 560, 1025, 160, 0);
  surface_.drawLine(0, 400, 1024, 400, 4, 0xFFFF);
  surface_.drawLine(128, 400, 128, 0, 8, 0xAAAA);
  surface_.drawLine(0, 559, 1025, 300, 10, 0xFFFF);
  surface_.drawText(820, 4 + 50, "hit ESC or ctrl-c to exit", 14);
  surface_.drawText(4, 157, "  0dB", 15);
  EXPECT_EQ(settledMismatches(), 0u);

  // A later change shows up as well.
  surface_.fillBox(500, 200, 520, 220, 12);
  EXPECT_EQ(settledMismatches(), 0u);
}

TEST_F(WindowTest, HasTheSurfaceTitleAndFollowsItsChanges) {
  EXPECT_EQ(run("xdotool getwindowname " + windowId_), title_);
  const std::string longer = title_ + " " + std::string(200, 'x');
  surface_.setWindowTitle(longer);
  std::string shown;
  for (int i = 0; i < 200; ++i) {
    shown = run("xdotool getwindowname " + windowId_);
    if (shown != title_) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(shown, longer.substr(0, 127));
  surface_.setWindowTitle(title_);
}

TEST_F(WindowTest, KeysAndTheCloseButtonReachTheKeyQueue) {
  // Keys are sent to the window itself, so no focus is needed (other tests
  // may hold it). A key sent in the first moments of a new window can be
  // lost inside the X input method, so first wait until one gets through.
  bool ready = false;
  for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
    run("xdotool key --window " + windowId_ + " x");
    ready = !readKeys(1, 200ms).empty();
  }
  ASSERT_TRUE(ready) << "the window takes no keys";
  std::this_thread::sleep_for(200ms);
  while (!surface_.readKey().empty()) {
  }
  run("xdotool key --window " + windowId_ + " Escape");
  run("xdotool key --window " + windowId_ + " ctrl+c");
  run("xdotool key --window " + windowId_ + " q");
  ASSERT_TRUE(testing_support::sendCloseRequest(std::stoul(windowId_)));
  const auto keys = readKeys(4);
  const std::vector<std::string> expected{"\x1b", "\x03", "q", "\xFFk"};
  EXPECT_EQ(keys, expected);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(surface_.readKey(), "") << "a key arrived twice";

  // The window is still there and still shows the surface.
  EXPECT_EQ(run("xdotool search --name '" + title_ + "' 2>/dev/null | head -n 1"), windowId_);
  surface_.fillBox(0, 0, 100, 100, 9);
  EXPECT_EQ(settledMismatches(), 0u);
}

// The threads of this process and, per thread, the number of times it went
// to sleep of its own accord (Linux's voluntary context switches: each is
// one wait, so one wake-up; being put aside by a busy machine is not
// counted) and its processor time in clock ticks.
struct ThreadActivity {
  long switches = 0;
  long ticks = 0;
};

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

ThreadActivity activityOf(const std::set<std::string>& ids) {
  ThreadActivity total;
  for (const std::string& id : ids) {
    std::ifstream status("/proc/self/task/" + id + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total.switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
    // Fields 14 and 15 of stat (user and system time) follow the name in
    // parentheses.
    std::ifstream stat("/proc/self/task/" + id + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
      if (n >= 14) total.ticks += std::stol(field);
    }
  }
  return total;
}

// A window whose surface does not change sleeps: it wakes about four times
// a second, not once a millisecond. Its own threads are the ones that
// appear when it opens.
TEST(IdleWindowTest, AnUnchangingWindowSleeps) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  DrawingSurface surface;
  surface.setWindowTitle("idle window test " + std::to_string(getpid()));
  // A sanitizer may start a helper thread of its own with the process's
  // first thread; one started and joined here keeps it out of the count.
  std::thread([] {}).join();
  const std::set<std::string> before = threadIds();
  ASSERT_EQ(openWindow(surface, kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0), 0);
  std::set<std::string> windowThreads;
  for (const std::string& id : threadIds()) {
    if (before.count(id) == 0) windowThreads.insert(id);
  }
  ASSERT_FALSE(windowThreads.empty());
  surface.fillBox(0, 0, 100, 100, 4);
  // Shown, then nothing changes.
  std::string window;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        window = run("xdotool search --name '" + surface.windowTitle() + "' 2>/dev/null | head -n 1");
        return !window.empty() && mismatches(screenshot(window), surface.pixels()) == 0;
      },
      20s, 100ms));

  // The span over which the wake-ups are counted.
  constexpr auto kSpan = 5s;
  const ThreadActivity start = activityOf(windowThreads);
  std::this_thread::sleep_for(kSpan);
  const ThreadActivity idle = activityOf(windowThreads);
  const double seconds = std::chrono::duration<double>(kSpan).count();
  const double wakeups = static_cast<double>(idle.switches - start.switches) / seconds;
  std::cout << "idle window: " << wakeups << " wake-ups/s, "
            << static_cast<double>(idle.ticks - start.ticks) << " clock ticks of processor time in "
            << seconds << " s\n";
  EXPECT_LE(wakeups, 6.0);

  // A burst of 2000 primitives costs it about one wake-up per frame shown
  // while the burst lasts (and some for the surface's lock), not one per
  // primitive.
  for (int i = 0; i < 2000; ++i) surface.drawLine(0, i % 500, 1024, 500 - i % 500, i, 0xFFFF);
  ASSERT_TRUE(testing::waitUntil(
      [&] { return mismatches(screenshot(window), surface.pixels()) == 0; }, 20s, 100ms));
  const ThreadActivity drawn = activityOf(windowThreads);
  std::cout << "2000 primitives: " << drawn.switches - idle.switches << " wake-ups\n";
  if (kThreadSanitizer) {
    // Its own locks, contended between the drawing and the window thread,
    // put the window thread to sleep hundreds of times (617 measured with
    // the processors busy): the count says nothing of the window's design.
    std::cout << "burst not judged under ThreadSanitizer\n";
  } else {
    EXPECT_LE(drawn.switches - idle.switches, 200);
  }
}

}  // namespace
}  // namespace howl
