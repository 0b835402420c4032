// The evaluation set on a pool of threads: every case in its place, the
// same figures on one thread as on several. Short protocol runs, so that
// it also runs under ThreadSanitizer.

#include "room/evaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace howl {
namespace {

EvaluationSettings smallSet(unsigned threads) {
  EvaluationSettings settings;
  settings.rooms = {"small-dry"};
  settings.sources = {"white", "music"};  // 8 cases of 1 s each
  settings.seeds = {1, 2};
  settings.configurations = {{"full", fullSystemPath()}, {"neither", neitherPath()}};
  settings.protocol.phaseSeconds = 0.25;
  settings.protocol.targetDb = 3.0;
  settings.searchLowDb = -3.0;
  settings.searchHighDb = 5.0;
  settings.searchResolutionDb = 2.0;
  settings.threads = threads;
  return settings;
}

TEST(Evaluation, EveryCaseInOrderAndTheSameOnAnyThreadCount) {
  std::size_t reported = 0;
  const std::vector<EvaluationCase> one = evaluate(smallSet(1));
  const std::vector<EvaluationCase> three =
      evaluate(smallSet(3), [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(done, ++reported);
        EXPECT_EQ(total, 8u);
      });
  EXPECT_EQ(reported, 8u);
  ASSERT_EQ(one.size(), 8u);
  ASSERT_EQ(three.size(), 8u);
  const char* sources[] = {"white", "music"};
  const char* configurations[] = {"full", "neither"};
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].source, sources[i / 4]) << i;
    EXPECT_EQ(one[i].configuration, configurations[(i / 2) % 2]) << i;
    EXPECT_EQ(one[i].seed, i % 2 + 1) << i;
    EXPECT_EQ(one[i].held.targetDb, three[i].held.targetDb) << i;
    EXPECT_EQ(one[i].run.deltaMsgMeanDb, three[i].run.deltaMsgMeanDb) << i;
    EXPECT_EQ(one[i].run.distortionDb, three[i].run.distortionDb) << i;
  }
}

TEST(Evaluation, UnknownRoomIsRefusedBeforeAnyRun) {
  EvaluationSettings settings = smallSet(2);
  settings.rooms = {"small-dry", "cathedral"};
  EXPECT_THROW(evaluate(settings), RoomError);
}

// Of the four directions, the move keeps the microphone inside and its
// distance to the loudspeaker nearest to what it was.
TEST(Evaluation, MicrophoneMovesOneMetreWithinTheRoom) {
  for (const char* name : {"built-in", "small-dry", "reverberant"}) {
    const ShoeboxRoom room = evaluationRoom(name);
    const ShoeboxRoom moved = withMicrophoneMoved(room, 1.0);
    const double dx = moved.microphone.x - room.microphone.x;
    const double dy = moved.microphone.y - room.microphone.y;
    EXPECT_DOUBLE_EQ(dx * dx + dy * dy, 1.0) << name;
    EXPECT_GT(moved.microphone.x, 0.0);
    EXPECT_LT(moved.microphone.x, room.size.x);
    EXPECT_GT(moved.microphone.y, 0.0);
    EXPECT_LT(moved.microphone.y, room.size.y);
  }
}

}  // namespace
}  // namespace howl
