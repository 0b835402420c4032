#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/stop_request.h"
#include "display/drawing_surface.h"
#include "display/fft.h"

namespace howl {
namespace {

TEST(IsExitKey, OnlyEscapeAndCtrlCByFirstCode) {
  const struct {
    std::string key;
    bool exits;
  } cases[] = {
      {"\x1b", true},       {"\x03", true},  {"", false},
      {"a", false},         {"\r", false},   {std::string("\xff" "k"), false},  // close button
      {std::string("\xff\x1b"), false},  // extended key whose second code is 27
      {std::string("\0", 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isExitKey(c.key), c.exits) << "key of " << c.key.size() << " bytes";
  }
}

// A surface without a window, an FFT, and a fresh publication
// (analysisActive 1, all-zero snapshot) as at program start.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearStopRequest();
    ASSERT_EQ(surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0), 0);
  }

  bool anyPixelSet() const {
    const auto pixels = surface.pixels();
    return std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p != 0; });
  }

  DrawingSurface surface;
  TapPublication publication;
  FftWork work;
};

TEST_F(MainLoopTest, FirstPassDrawsTheAllZeroSnapshotAndEscEndsTheLoop) {
  surface.pushKey("\x1b");
  EXPECT_EQ(runMainLoop(surface, publication, work), LoopEnd::kExitKey);

  EXPECT_TRUE(anyPixelSet());
  // 10 log10(0 + 1e-19): the level of an all-zero filter.
  EXPECT_FLOAT_EQ(work.fftRe[0], -190.0f);
  EXPECT_FLOAT_EQ(work.fftRe[1023], -190.0f);
  // The snapshot is released again for the callback.
  EXPECT_EQ(publication.analysisActive.load(), 0);
}

TEST_F(MainLoopTest, ReadsOneKeyPerPassAndIgnoresAllButEscAndCtrlC) {
  surface.pushKey("a");
  surface.pushKey("\xff" "k");  // the window's close request
  surface.pushKey("\x03");
  surface.pushKey("b");
  runMainLoop(surface, publication, work);
  // Three passes consumed "a", the close request and ctrl-c; "b" is left.
  EXPECT_EQ(surface.readKey(), "b");
  EXPECT_EQ(surface.readKey(), "");
}

TEST_F(MainLoopTest, HandsOtherKeysToTheKeyHandlerInOrder) {
  surface.pushKey("L");
  surface.pushKey("s");
  surface.pushKey("\x1b");
  std::string seen;
  EXPECT_EQ(runMainLoop(surface, publication, work, {}, [&](const std::string& key) { seen += key; }),
            LoopEnd::kExitKey);
  EXPECT_EQ(seen, "Ls");
}

// Each pass that took the snapshot hands its taps to the pass handler after
// the key; a pass that could not take it (a copy in progress) hands none.
TEST_F(MainLoopTest, HandsEachPassItsTapsAfterTheKey) {
  publication.tapSnapshot[7] = 0.25f;
  surface.pushKey("a");
  surface.pushKey("\x1b");
  std::string seen;
  std::vector<float> taps;
  runMainLoop(surface, publication, work, {}, [&](const std::string& key) { seen += key; },
              [&](const TapSnapshot* snapshot) {
                seen += snapshot != nullptr ? "+" : "-";
                if (snapshot != nullptr) taps.push_back((*snapshot)[7]);
              });
  // The second pass ends at ESC before its handler.
  EXPECT_EQ(seen, "a+");
  EXPECT_EQ(taps, std::vector<float>{0.25f});

  seen.clear();
  publication.snapshotWriting.store(1);  // a copy that never ends
  surface.pushKey("b");
  surface.pushKey("\x1b");
  runMainLoop(surface, publication, work, {}, [&](const std::string& key) { seen += key; },
              [&](const TapSnapshot* snapshot) { seen += snapshot != nullptr ? "+" : "-"; });
  publication.snapshotWriting.store(0);
  EXPECT_EQ(seen, "b-");
}

TEST_F(MainLoopTest, StopRequestEndsTheLoopWithTheSnapshotReleased) {
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    requestStop();
  });
  // No key: only the stop request ends it.
  EXPECT_EQ(runMainLoop(surface, publication, work), LoopEnd::kStopRequest);
  stopper.join();
  EXPECT_EQ(publication.analysisActive.load(), 0);
  clearStopRequest();
}

// The stream's state is asked once per pass, after the key: a stream that
// has stopped ends the loop with the snapshot released, unless an exit key
// came first in the same pass.
TEST_F(MainLoopTest, AStoppedStreamEndsTheLoopAfterThatPassesKey) {
  const struct {
    const char* name;
    int stoppedFromCall;  // the call of audioStopped that first answers true
    const char* keys;
    LoopEnd end;
    int calls;
  } cases[] = {
      {"stopped at the first pass", 1, "", LoopEnd::kAudioStopped, 1},
      {"stopped at the third pass", 3, "ab", LoopEnd::kAudioStopped, 3},
      {"ESC in the same pass", 2, "a\x1b", LoopEnd::kExitKey, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key = c.keys; *key != '\0'; ++key) surface.pushKey(std::string(1, *key));
    int calls = 0;
    const LoopEnd end = runMainLoop(surface, publication, work, [&] {
      return ++calls >= c.stoppedFromCall;
    });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(publication.analysisActive.load(), 0);
    while (!surface.readKey().empty()) {
    }
  }
}

// A stand-in audio thread publishes a new, uniform set of taps as fast as it
// can while the main loop analyses and draws. ThreadSanitizer checks that no
// copy overlaps the analysis or a display thread's reading; the picture's
// data must never be torn.
TEST_F(MainLoopTest, PublishingWhileTheLoopRunsNeverTearsTheSnapshot) {
  std::atomic<bool> running{true};
  std::atomic<long> copies{0};
  std::thread audio([&] {
    std::array<float, kSnapshotTaps> taps{};
    for (float value = 1.0f; running.load(std::memory_order_relaxed); value += 1.0f) {
      taps.fill(value / 65536.0f);
      publishTaps(publication, taps.data());
      copies.fetch_add(1, std::memory_order_relaxed);
    }
  });
  surface.pushKey("x");
  surface.pushKey("y");
  surface.pushKey("\x1b");
  runMainLoop(surface, publication, work);
  // Three passes; the snapshot is held by this thread while it checks it.
  while (!beginSnapshotRead(publication)) std::this_thread::yield();
  const float first = publication.tapSnapshot[0];
  EXPECT_TRUE(std::all_of(publication.tapSnapshot.begin(), publication.tapSnapshot.end(),
                          [first](float t) { return t == first; }));
  EXPECT_NE(first, 0.0f);  // published between passes
  endSnapshotRead(publication);
  running = false;
  audio.join();
  EXPECT_GT(copies.load(), 0);
}

}  // namespace
}  // namespace howl
