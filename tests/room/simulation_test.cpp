// The closed-loop run of the simulation: where the fader's ramp takes the
// room gain, and how a run ending in a pause is judged.

#include "room/simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "room/forward_levels.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/source_signal.h"
#include "room/sources.h"
#include "tests/support/tone.h"

namespace howl {
namespace {

// A plain 4 ms delay as the room, at the default round trip: short runs.
struct DelayRoom {
  RoomResponse response = delayResponse(4.0);
  ConvolverKernel room{response};
  FeedbackPath path{room, kDefaultLatencyFrames};

  Scenario scenario(const std::vector<float>& source, double windowSeconds) const {
    HowlCriterion criterion;
    criterion.windowSeconds = windowSeconds;
    return Scenario{room, path, source, kDefaultLatencyFrames, criterion};
  }
};

constexpr std::size_t kFramesPerSecond = 8000 * kFramesPerBlock;

class RampLength : public ::testing::TestWithParam<double> {};

// Whatever the ramp's length (shorter than the fader's former 10 ms step,
// not a multiple of it, or one), the gain is at its target from the first
// block at or after the ramp's end, and below it before. The margin without
// cancellation, -20 log10 (g max |H|), shows the gain each row ends with.
TEST_P(RampLength, GainReachesItsTargetExactlyAtTheRampsEnd) {
  const double ramp = GetParam();
  const DelayRoom room;
  const std::vector<float> source = makeSource({"white", -24.0, 1}, kFramesPerSecond / 2);
  const Scenario scenario = room.scenario(source, 0.125);
  RunRequest request;
  request.gainDb = -6.0;
  request.path = neitherPath();
  request.measure = true;
  const RunResult flat = runClosedLoop(scenario, request);
  request.rampSeconds = ramp;
  const RunResult ramped = runClosedLoop(scenario, request);

  ASSERT_EQ(ramped.series.size(), flat.series.size());
  for (std::size_t i = 0; i < flat.series.size(); ++i) {
    const SeriesRow& row = ramped.series[i];
    SCOPED_TRACE(row.seconds);
    // The gain of the interval's last block, which started 1/8000 s before its end.
    if (row.seconds - 1.0 / 8000.0 >= ramp - 1e-12) {
      EXPECT_EQ(row.marginWithoutDb, flat.series[i].marginWithoutDb);
    } else {
      EXPECT_GT(row.marginWithoutDb, flat.series[i].marginWithoutDb);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RampLength,
                         ::testing::Values(0.005, 0.0051, 0.0125, 0.099, 0.1, 0.35));

// A source made as the run reads it gives the run a held one gives: the
// same time series, and the same recording handed on stretch by stretch.
TEST(ClosedLoopRun, StreamedSourceRunsAsTheHeldOne) {
  const DelayRoom room;
  const SourceSettings settings{"speech-noise", -24.0, 4};
  const std::size_t frames = 2 * kFramesPerSecond + 6 * 123;  // a partial last stretch
  const std::vector<float> held = makeSource(settings, frames);
  const SourceSignal streamed = SourceSignal::streamed(settings, frames);
  std::vector<float> recordings[2];
  RunResult runs[2];
  for (int i = 0; i < 2; ++i) {
    Scenario scenario = room.scenario(held, 0.5);
    if (i == 1) scenario.source = streamed;
    RunRequest request;
    request.gainDb = 6.0;
    request.measure = true;
    request.record = [&](std::span<const float> microphone, std::span<const float> speaker) {
      ASSERT_EQ(microphone.size(), speaker.size());
      for (std::size_t k = 0; k < microphone.size(); ++k) {
        recordings[i].push_back(microphone[k]);
        recordings[i].push_back(speaker[k]);
      }
    };
    runs[i] = runClosedLoop(scenario, request);
  }
  EXPECT_EQ(recordings[0].size(), 2 * frames);
  EXPECT_TRUE(recordings[0] == recordings[1]);
  ASSERT_EQ(runs[0].series.size(), runs[1].series.size());
  for (std::size_t k = 0; k < runs[0].series.size(); ++k) {
    EXPECT_EQ(runs[0].series[k].speakerDbfs, runs[1].series[k].speakerDbfs);
    EXPECT_EQ(runs[0].series[k].misalignmentDb, runs[1].series[k].misalignmentDb);
  }
  EXPECT_EQ(runs[0].howling, runs[1].howling);
}

struct PauseCase {
  const char* name;
  SignalPathConfig path;
  double gainDb;
  bool howling;
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class PauseAtTheEnd : public ::testing::TestWithParam<PauseCase> {};

// Speech, then a pause that covers the whole judged window: a stable loop
// falls quiet with its source and is no howl, however quiet the pause; a
// loop above its limit still howls through it.
TEST_P(PauseAtTheEnd, IsJudgedAgainstTheSourceThatIsThere) {
  const PauseCase c = GetParam();
  const DelayRoom room;
  std::vector<float> source = makeSource({"speech-noise", -24.0, 1}, 3 * kFramesPerSecond);
  std::fill(source.begin() + 2 * kFramesPerSecond, source.end(), 0.0f);
  RunRequest request;
  request.gainDb = c.gainDb;
  request.path = c.path;
  const RunResult run = runClosedLoop(room.scenario(source, 1.0), request);
  EXPECT_EQ(run.howling, c.howling) << "loudspeaker " << run.finalSpeakerDbfs << " dBFS";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseAtTheEnd,
    ::testing::Values(PauseCase{"NeitherBelowItsLimit", neitherPath(), -6.0, false},
                      PauseCase{"ShiftOnlyBelowItsLimit", shiftOnlyPath(), -3.0, false},
                      PauseCase{"FullSystemBelowTheLimit", fullSystemPath(), -3.0, false},
                      PauseCase{"NeitherAboveItsLimit", neitherPath(), 6.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The microphone moves from a 4 ms to a 6 ms path at 8 s of a 9 s run:
// rows from the move on are measured against the new path (its margin
// without cancellation), and the taps learnt for the old path leave the
// misalignment far worse just after the move than just before it.
TEST(ClosedLoopRun, MovedMicrophoneChangesThePathTheRowsMeasure) {
  const DelayRoom before;
  const RoomResponse movedResponse = delayResponse(6.0);
  const ConvolverKernel movedRoom(movedResponse);
  const FeedbackPath movedPath(movedRoom, kDefaultLatencyFrames);
  const std::vector<float> source = makeSource({"white", -24.0, 1}, 9 * kFramesPerSecond);
  Scenario scenario = before.scenario(source, 0.5);
  scenario.move = {&movedRoom, &movedPath, 8.0};
  RunRequest request;
  request.gainDb = -3.0;
  request.measure = true;
  const RunResult run = runClosedLoop(scenario, request);
  ASSERT_EQ(run.series.size(), 90u);
  const SeriesRow& last = run.series[79];   // 7.9 to 8.0 s
  const SeriesRow& first = run.series[80];  // 8.0 to 8.1 s
  const double gain = roomGain(scenario, -3.0);
  EXPECT_NEAR(last.marginWithoutDb, -20.0 * std::log10(gain * before.path.peakGain()), 1e-9);
  EXPECT_NEAR(first.marginWithoutDb, -20.0 * std::log10(gain * movedPath.peakGain()), 1e-9);
  EXPECT_LT(last.misalignmentDb, -5.0);
  EXPECT_GT(first.misalignmentDb, last.misalignmentDb + 5.0) << "before " << last.misalignmentDb;
}

// A 500 Hz tone (which the forward path passes at about its level), quiet
// but for one loud 100 ms interval from 0.5 s on: the loud passage is far
// above the run's mean level, yet the loudspeaker only follows the source.
std::vector<float> toneWithLoudPassage(std::size_t frames) {
  std::vector<float> source = testing::tone(frames, 0.0018);
  const std::size_t from = kFramesPerSecond / 2;
  const std::vector<float> loud = testing::tone(kFramesPerSecond / 10, 0.18, 500.0, from);
  std::copy(loud.begin(), loud.end(), source.begin() + static_cast<std::ptrdiff_t>(from));
  return source;
}

// Held judges each interval against what the forward path makes of the
// source in that interval: a loud passage is no howl, a howl still is.
TEST(ClosedLoopRun, HeldJudgesTheLoudspeakerAgainstTheForwardPath) {
  struct Case {
    const char* name;
    double gainDb;
    bool held;
  };
  const Case cases[] = {
      {"well below the limit", -10.0, true},
      {"above the limit", 6.0, false},
  };
  const DelayRoom room;
  const std::vector<float> source = toneWithLoudPassage(2 * kFramesPerSecond);
  const Scenario scenario = room.scenario(source, 0.5);
  for (const Case& c : cases) {
    RunRequest request;
    request.gainDb = c.gainDb;
    request.path = neitherPath();
    const RunResult run = runClosedLoop(scenario, request);
    EXPECT_EQ(run.held, c.held) << c.name;
    // The same levels handed in give the same verdict.
    const ForwardLevels forward =
        forwardLevels(room.room, kDefaultLatencyFrames, source, source.size() / kFramesPerBlock,
                      request.path);
    request.forward = &forward;
    EXPECT_EQ(runClosedLoop(scenario, request).held, c.held) << c.name;
  }
}

// Under the standard protocol the gain is 3 dB below the limit to 7.5 s,
// ramps to the target by 15 s and holds: the margin without cancellation,
// -20 log10 (g max |H|), shows it (quarter-second phases keep this short).
TEST(ClosedLoopRun, StandardProtocolSetsTheGainOfEachPhase) {
  const DelayRoom room;
  StandardProtocol protocol;
  protocol.phaseSeconds = 0.25;
  const std::vector<float> source =
      makeSource({"white", -24.0, 1}, static_cast<std::size_t>(kFramesPerSecond));
  RunRequest request;
  request.gainDb = 7.0;
  request.protocol = protocol;
  request.measure = true;
  const RunResult run = runClosedLoop(room.scenario(source, 0.25), request);
  ASSERT_EQ(run.series.size(), 10u);
  const auto gainDb = [&](std::size_t row) {
    return -run.series[row].marginWithoutDb - 20.0 * std::log10(room.path.peakGain()) +
           20.0 * std::log10(room.path.criticalGain());
  };
  EXPECT_NEAR(gainDb(1), -3.0, 1e-6);  // 0.1 to 0.2 s
  EXPECT_GT(gainDb(3), -3.0);          // 0.3 to 0.4 s: ramping
  EXPECT_LT(gainDb(3), 7.0);
  EXPECT_NEAR(gainDb(6), 7.0, 1e-6);   // 0.6 to 0.7 s: held
  EXPECT_NEAR(gainDb(9), 7.0, 1e-6);
}

}  // namespace
}  // namespace howl
