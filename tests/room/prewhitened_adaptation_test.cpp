// The prediction-error canceller against the normalised LMS one in closed
// loop, on sources correlated with themselves: the loudspeaker signal is
// then correlated with the source in the microphone, and a canceller
// adapted on the raw pair learns part of the source instead of the room.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "dsp/nlms_canceller.h"
#include "dsp/pem_canceller.h"
#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"

namespace howl {
namespace {

constexpr std::size_t kFramesPerSecond = 8000 * kFramesPerBlock;

// A plain delay as the room, at the default round trip.
struct DelayRoom {
  RoomResponse response = delayResponse(4.0);
  ConvolverKernel room{response};
  FeedbackPath path{room, kDefaultLatencyFrames};
};

struct Outcome {
  double misalignmentDb;  // mean over the last 2 s
  double deltaMsgDb;      // likewise, taps frozen
};

Outcome run(const DelayRoom& room, const std::vector<float>& source, const CancellerAlgorithm& algorithm) {
  const Scenario scenario{room.room, room.path, source, kDefaultLatencyFrames, HowlCriterion{}};
  RunRequest request;
  request.gainDb = 0.0;  // at the limit without cancellation
  request.path.canceller.algorithm = &algorithm;
  request.measure = true;
  const RunResult result = runClosedLoop(scenario, request);
  Outcome outcome{0.0, 0.0};
  const std::size_t last = 20;
  for (std::size_t i = result.series.size() - last; i < result.series.size(); ++i) {
    outcome.misalignmentDb += result.series[i].misalignmentDb / last;
    outcome.deltaMsgDb += result.series[i].deltaMsgDb / last;
  }
  return outcome;
}

// After 20 s the prewhitened estimate is closer to the room than the plain
// one by at least the floor, and its frozen taps leave the loop further
// from howling. White noise, which prewhitening leaves as it is, is the
// control: there the two must be alike.
TEST(PrewhitenedAdaptation, ConvergesWhereThePlainCancellerIsBiased) {
  struct Case {
    const char* source;
    double misalignmentFloorDb;  // pem at least this much below nlms (negative: at most above)
    double deltaMsgFloorDb;      // pem's frozen-tap gain at least this much above
  };
  const Case cases[] = {
      // Measured: misalignment -1.0 against -6.1 dB, dMSG -10.5 against -2.1.
      {"music", 3.0, 6.0},
      // Measured: -11.4 against -11.6 dB, dMSG 2.1 against 3.3. At the
      // limit and without a move, the step that recovers quickly after a
      // path change leaves more misadjustment here (with half the step:
      // -14.3 dB, dMSG 6.6): the misalignment is only held to nlms's.
      {"speech-noise", -1.0, 0.5},
  };
  const DelayRoom room;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<float> source = makeSource({c.source, -24.0, 3}, 20 * kFramesPerSecond);
    const Outcome nlms = run(room, source, kNlmsCanceller);
    const Outcome pem = run(room, source, kPemCanceller);
    std::printf("%s: misalignment nlms %.1f pem %.1f dB; dMSG nlms %.1f pem %.1f dB\n", c.source,
                nlms.misalignmentDb, pem.misalignmentDb, nlms.deltaMsgDb, pem.deltaMsgDb);
    EXPECT_LE(pem.misalignmentDb, nlms.misalignmentDb - c.misalignmentFloorDb);
    EXPECT_GE(pem.deltaMsgDb, nlms.deltaMsgDb + c.deltaMsgFloorDb);
  }
}

TEST(PrewhitenedAdaptation, WhiteSourceConvergesAlike) {
  const DelayRoom room;
  const std::vector<float> source = makeSource({"white", -24.0, 3}, 20 * kFramesPerSecond);
  const Outcome nlms = run(room, source, kNlmsCanceller);
  const Outcome pem = run(room, source, kPemCanceller);
  std::printf("white: misalignment nlms %.1f pem %.1f dB\n", nlms.misalignmentDb, pem.misalignmentDb);
  EXPECT_LT(pem.misalignmentDb, -12.0);
  EXPECT_NEAR(pem.misalignmentDb, nlms.misalignmentDb, 6.0);
}

}  // namespace
}  // namespace howl
