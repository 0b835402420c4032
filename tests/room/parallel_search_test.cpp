// The stable-gain search runs its configurations on several threads over
// one shared room, feedback path and source: the outcome must not depend
// on how many threads there are, whether the source is held in memory or
// made by each run as it reads it.

#include <gtest/gtest.h>

#include <vector>

#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/source_signal.h"
#include "room/sources.h"

namespace howl {
namespace {

class ParallelSearch : public ::testing::TestWithParam<bool> {};

TEST_P(ParallelSearch, SameTrialsAndGainsOnOneThreadAndOnThree) {
  const RoomResponse response = delayResponse(3.0);
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  const SourceSettings settings{"speech-noise", -24.0, 9};
  const std::size_t frames = 8000 * 6 * 2;
  const std::vector<float> held = makeSource(settings, frames);
  HowlCriterion criterion;
  criterion.windowSeconds = 0.5;
  const Scenario scenario{room, path,
                          GetParam() ? SourceSignal::streamed(settings, frames) : SourceSignal(held),
                          kDefaultLatencyFrames, criterion};
  const std::vector<Configuration> configurations = standardConfigurations();

  const auto serial = findStableGains(scenario, configurations, {2.0, 0.0, 1, std::nullopt, std::nullopt});
  const auto parallel = findStableGains(scenario, configurations, {2.0, 0.0, 3, std::nullopt, std::nullopt});
  ASSERT_EQ(serial.size(), configurations.size());
  ASSERT_EQ(parallel.size(), configurations.size());
  for (std::size_t i = 0; i < serial.size(); ++i) {
    SCOPED_TRACE(serial[i].configuration.name);
    EXPECT_EQ(parallel[i].configuration.name, serial[i].configuration.name);
    EXPECT_EQ(parallel[i].msgDb, serial[i].msgDb);
    ASSERT_EQ(parallel[i].trials.size(), serial[i].trials.size());
    for (std::size_t t = 0; t < serial[i].trials.size(); ++t) {
      EXPECT_EQ(parallel[i].trials[t].gainDb, serial[i].trials[t].gainDb);
      EXPECT_EQ(parallel[i].trials[t].howling, serial[i].trials[t].howling);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ParallelSearch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Streamed" : "Held"; });

}  // namespace
}  // namespace howl
