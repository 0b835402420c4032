/*
 * Feeds BlockFlowWatch timed readings of a callback counter and checks when it calls the stream
 * stalled. Each case uses a fresh watch, starts from a zero time point and gives the readings in
 * time order. A stall is reported only once the count has stayed the same for the whole 2 s, and
 * it clears as soon as the count moves again.
 */
#include "app/stream_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace howl {
namespace {

using std::chrono::milliseconds;

// A reading holds the time in milliseconds after the start, the count seen then, and the answer
// stalled() must give.
struct Reading {
  int atMilliseconds;
  std::uint64_t count;
  bool stalled;
};

// Readings of the callback count against a 2 s limit: only a count that
// stands still for the whole limit is a stopped stream.
TEST(BlockFlowWatch, OnlyACountStandingStillForTheLimitIsAStall) {
  const struct {
    const char* name;
    std::vector<Reading> readings;
  } cases[] = {
      {"flowing", {{0, 10, false}, {1000, 8010, false}, {2000, 16010, false}, {3000, 24010, false}}},
      {"never started within the limit", {{0, 0, false}, {1999, 0, false}, {2000, 0, true}}},
      {"stops after running",
       {{0, 5, false}, {1000, 8005, false}, {2000, 8005, false}, {2999, 8005, false},
        {3000, 8005, true}, {3500, 8005, true}}},
      {"a hiccup shorter than the limit", {{0, 5, false}, {1500, 5, false}, {1900, 6, false},
                                           {3800, 6, false}, {3900, 6, true}}},
      {"flows again after a stall", {{0, 5, false}, {2500, 5, true}, {2600, 7, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFlowWatch watch;
    const BlockFlowWatch::Clock::time_point start{};
    // In the hiccup case the change at 1900 ms restarts the wait, so the stall is reported at 3900
    // ms (1900 + 2000), not at 3500 ms.
    for (const Reading& r : c.readings) {
      EXPECT_EQ(watch.stalled(r.count, start + milliseconds(r.atMilliseconds)), r.stalled)
          << "at " << r.atMilliseconds << " ms";
    }
  }
}

}  // namespace
}  // namespace howl
