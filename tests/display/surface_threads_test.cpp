#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "display/drawing_surface.h"

namespace howl {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SurfaceThreads, WaitEndsSoonAfterAKeyFromAnotherThreadAndKeepsIt) {
  DrawingSurface surface;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    surface.pushKey("\x1b");
  });
  const auto start = Clock::now();
  surface.waitKeyOrTimeout(3000);
  const auto waited = Clock::now() - start;
  typist.join();
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));  // far below the 3 s timeout
  EXPECT_EQ(surface.readKey(), "\x1b");
}

// The wait must not hold the lock while asleep: drawing and key reads from
// other threads go on during it.
TEST(SurfaceThreads, OperationsProceedDuringAWait) {
  DrawingSurface surface;
  ASSERT_EQ(surface.open(64, 64, 8, 1, 0, 0), 0);
  std::atomic<bool> drawn{false};
  std::thread waiter([&] { surface.waitKeyOrTimeout(2000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  surface.fillBox(0, 0, 63, 63, 9);
  EXPECT_EQ(surface.readKey(), "");
  drawn = Clock::now() - start < std::chrono::milliseconds(500);
  surface.pushKey("q");  // ends the wait
  waiter.join();
  EXPECT_TRUE(drawn);
  EXPECT_EQ(surface.pixels()[0], 9);
}

// A display thread draws whole primitives while the main thread reads keys
// and another thread queues them; every line is drawn whole.
TEST(SurfaceThreads, ConcurrentDrawingAndKeysStayConsistent) {
  DrawingSurface surface;
  ASSERT_EQ(surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // The drawing goes on until the reader has had its turns too: on a busy
  // machine 200 pictures can be done before the reading thread runs at all.
  std::thread drawer([&] {
    for (int i = 0; i < 200 || reads.load() < 100; ++i) {
      surface.fillBox(0, 560, 1025, -1, 0);
      surface.drawLine(0, 100, 1024, 100, 10, 0xFFFF);
      surface.drawText(10, 10, "hit ESC or ctrl-c to exit", 14);
      (void)surface.screenSize();
    }
    stop = true;
  });
  std::thread typist([&] {
    while (!stop) surface.pushKey("a");
  });
  while (!stop) {
    const std::string key = surface.readKey();
    EXPECT_TRUE(key.empty() || key == "a");
    ++reads;
  }
  drawer.join();
  typist.join();
  const auto px = surface.pixels();
  for (int x = 0; x < kSurfaceWidth; ++x)
    EXPECT_EQ(px[static_cast<std::size_t>(100 * kSurfaceWidth + x)], 10);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace howl
