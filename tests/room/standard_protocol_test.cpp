// The standard protocol's gain schedule and the moving microphone.

#include "room/standard_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "room/acoustic_path.h"
#include "room/moving_acoustic_path.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"

namespace howl {
namespace {

struct ScheduleCase {
  double seconds;
  int phase;
  double gainDb;
};

TEST(StandardProtocol, GainScheduleAndPhases) {
  StandardProtocol protocol;
  protocol.targetDb = 9.0;
  for (const ScheduleCase c : {ScheduleCase{0.0, 1, -3.0}, ScheduleCase{7.0, 1, -3.0},
                               ScheduleCase{7.5, 2, -3.0}, ScheduleCase{11.25, 2, 3.0},
                               ScheduleCase{15.0, 3, 9.0}, ScheduleCase{22.4, 3, 9.0},
                               ScheduleCase{22.5, 4, 9.0}, ScheduleCase{30.0, 4, 9.0}}) {
    EXPECT_EQ(protocol.phaseAt(c.seconds), c.phase) << c.seconds;
    EXPECT_NEAR(protocol.gainDbAt(c.seconds), c.gainDb, 1e-12) << c.seconds;
  }
  EXPECT_DOUBLE_EQ(protocol.runSeconds(), 30.0);
  EXPECT_DOUBLE_EQ(protocol.moveSeconds(), 22.5);
}

RoomResponse roomAt(double x) {
  ShoeboxRoom room;
  room.size = {5.0, 4.0, 3.0};
  room.rt60 = 0.3;
  room.microphone = {x, 2.0, 1.5};
  return shoeboxResponse(room);
}

// The echo of an impulse played well after the fade is the new position's
// response; one played before the move is the old one's until the move.
// Without a move the path is the plain acoustic path, to the bit.
TEST(MovingAcousticPath, ResponseChangesToTheNewPositionAtTheMove) {
  const RoomResponse beforeResponse = roomAt(3.0), afterResponse = roomAt(4.0);
  const ConvolverKernel before(beforeResponse), after(afterResponse);
  constexpr std::size_t kLatency = 54, kChunk = 6, kFrames = 48000;
  constexpr std::size_t kMoveAt = 24000, kFade = 480;
  const auto run = [&](bool move, std::size_t impulseAt) {
    MovingAcousticPath path(before, kLatency, 0.5f, kChunk);
    if (move) path.moveTo(after, kMoveAt, kFade);
    std::vector<float> echo(kFrames);
    for (std::size_t n = 0; n < kFrames; n += kChunk) {
      path.echo(echo.data() + n, kChunk);
      std::vector<float> speaker(kChunk, 0.0f);
      if (impulseAt >= n && impulseAt < n + kChunk) speaker[impulseAt - n] = 1.0f;
      path.play(speaker.data(), kChunk);
    }
    return echo;
  };
  const auto plain = [&](const ConvolverKernel& room, std::size_t impulseAt) {
    AcousticPath path(room, kLatency, 0.5f, kChunk);
    std::vector<float> echo(kFrames);
    for (std::size_t n = 0; n < kFrames; n += kChunk) {
      path.echo(echo.data() + n, kChunk);
      std::vector<float> speaker(kChunk, 0.0f);
      if (impulseAt >= n && impulseAt < n + kChunk) speaker[impulseAt - n] = 1.0f;
      path.play(speaker.data(), kChunk);
    }
    return echo;
  };
  EXPECT_EQ(run(false, 600), plain(before, 600));
  // After the fade: the new position's echo, both of a late impulse and of
  // the reverberation of an early one.
  const std::vector<float> late = run(true, 30000), lateNew = plain(after, 30000);
  const std::vector<float> early = run(true, 20000), earlyOld = plain(before, 20000),
                           earlyNew = plain(after, 20000);
  for (std::size_t i = 0; i < kFrames; ++i) {
    EXPECT_EQ(late[i], lateNew[i]) << i;
    if (i < kMoveAt) {
      EXPECT_EQ(early[i], earlyOld[i]) << i;
    } else if (i >= kMoveAt + kFade) {
      EXPECT_EQ(early[i], earlyNew[i]) << i;
    }
  }
  // The two positions differ, or the test shows nothing.
  EXPECT_NE(earlyOld, earlyNew);
}

}  // namespace
}  // namespace howl
