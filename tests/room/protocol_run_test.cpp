// Runs of the standard protocol: the path change shows in the canceller's
// misalignment, howling is counted, runs repeat to the bit.

#include "room/protocol_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "room/closed_loop.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"

namespace howl {
namespace {

RoomResponse roomWithMicrophoneAt(double x) {
  ShoeboxRoom room;
  room.size = {5.0, 4.0, 3.0};
  room.rt60 = 0.3;
  room.speaker = {1.0, 1.5, 1.5};
  room.microphone = {x, 2.5, 1.5};
  return shoeboxResponse(room);
}

struct Fixture {
  RoomResponse before = roomWithMicrophoneAt(3.0), after = roomWithMicrophoneAt(4.0);
  ConvolverKernel room{before}, movedRoom{after};
  FeedbackPath path{room, kDefaultLatencyFrames}, movedPath{movedRoom, kDefaultLatencyFrames};
  std::vector<float> source = makeSource({"white", -24.0, 2}, 30 * kRoomRate);
  ProtocolScenario scenario{room, path, movedRoom, movedPath, source, kDefaultLatencyFrames, {}};
};

TEST(ProtocolRun, MisalignmentJumpsWhenTheMicrophoneMoves) {
  const Fixture f;
  StandardProtocol protocol;
  protocol.targetDb = 0.0;
  const ProtocolResult run = runProtocol(f.scenario, protocol, fullSystemPath(), true);
  ASSERT_EQ(run.rows.size(), 300u);
  const ProtocolRow& beforeMove = run.rows[224];  // 22.5 s
  const ProtocolRow& afterMove = run.rows[225];
  EXPECT_DOUBLE_EQ(beforeMove.seconds, 22.5);
  // Measured: -6.3 dB before the move, +1.6 dB after it.
  EXPECT_LT(beforeMove.misalignmentDb, -4.0);
  EXPECT_GT(afterMove.misalignmentDb, beforeMove.misalignmentDb + 5.0);
  EXPECT_LT(run.rows.back().misalignmentDb, afterMove.misalignmentDb);  // learns the new room
  EXPECT_TRUE(run.held);
  EXPECT_EQ(run.afterRamp.howlingIntervals, 0u);
  EXPECT_EQ(run.afterRamp.intervals, 225u);
  EXPECT_EQ(run.measured.intervals, 150u);
  EXPECT_GE(run.deltaMsgMaxDb, run.deltaMsgMeanDb);
  for (const ProtocolRow& row : run.rows) EXPECT_GE(row.deltaMsgDb, row.magnitudeDeltaDb - 1e-9);
  EXPECT_TRUE(std::isfinite(run.distortionDb));
  RecordProperty("misalignment_before_move_db", std::to_string(beforeMove.misalignmentDb));
  std::printf("misalignment %.1f -> %.1f dB at the move; delta MSG mean %.2f max %.2f dB; SD %.2f dB\n",
              beforeMove.misalignmentDb, afterMove.misalignmentDb, run.deltaMsgMeanDb,
              run.deltaMsgMaxDb, run.distortionDb);
}

// Without canceller and shifter, 6 dB over the limit howls: the run is not
// held, and the howl fills the hold phases.
TEST(ProtocolRun, HowlingRunIsNotHeld) {
  const Fixture f;
  StandardProtocol protocol;
  protocol.targetDb = 6.0;
  const ProtocolResult run = runProtocol(f.scenario, protocol, neitherPath(), true);
  EXPECT_FALSE(run.held);
  EXPECT_GT(run.measured.probability(), 0.9);
  EXPECT_GT(run.measured.meanHowlSeconds(kSeriesInterval), 5.0);
  // Howling far past the source, the loudspeaker is far from the source alone.
  EXPECT_GT(run.distortionDb, 10.0);
  // A search run stops at the first howl with the same verdict.
  EXPECT_FALSE(runProtocol(f.scenario, protocol, neitherPath(), false).held);
}

TEST(ProtocolRun, SameArgumentsSameFigures) {
  const Fixture f;
  const StandardProtocol protocol;
  const ProtocolResult a = runProtocol(f.scenario, protocol, fullSystemPath(), true);
  const ProtocolResult b = runProtocol(f.scenario, protocol, fullSystemPath(), true);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    EXPECT_EQ(a.rows[i].deltaMsgDb, b.rows[i].deltaMsgDb);
    EXPECT_EQ(a.rows[i].speakerDbfs, b.rows[i].speakerDbfs);
  }
  EXPECT_EQ(a.distortionDb, b.distortionDb);
}

}  // namespace
}  // namespace howl
