// Added stable gain of the full system on the built-in room, with the
// search's default settings: a change that weakens the canceller or the
// shifter fails here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

// Synthesised speech at 48 kHz, or an empty path where the speech
// synthesiser or sox is missing.
std::string renderSpeech(const fs::path& dir) {
  const fs::path raw = dir / "speech22k.wav";
  const fs::path wav = dir / "speech.wav";
  const std::string command =
      "espeak-ng -w \"" + raw.string() +
      "\" \"A sound engineer raises the fader slowly, and the room answers with a long, "
      "ringing tone. The quick brown fox jumps over the lazy dog.\" >/dev/null 2>&1 && "
      "sox \"" + raw.string() + "\" -r 48000 -b 32 -e float \"" + wav.string() +
      "\" >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? wav.string() : std::string();
}

struct AsgCase {
  const char* name;
  const char* source;  // "speech" renders synthesised speech
  double floorDb;
};

class AddedStableGain : public ::testing::TestWithParam<AsgCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("howl_asg_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Measured with 20 s runs on the built-in room (6 x 4 x 3 m, RT60 0.4 s,
// round trip 54 frames), bisection to 0.5 dB: 22.5 dB for speech-shaped
// noise and for synthesised speech. The floor leaves 4.5 dB for chance.
TEST_P(AddedStableGain, FullSystemOnTheBuiltInRoomStaysAboveItsFloor) {
  const AsgCase c = GetParam();
  std::string source = c.source;
  if (source == "speech") {
    source = renderSpeech(dir_);
    if (source.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
  }
  const RoomResponse response = shoeboxResponse(ShoeboxRoom{});
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  const std::vector<float> samples = makeSource({source, -24.0, 1}, 8000 * 6 * 20);
  const Scenario scenario{room, path, samples, kDefaultLatencyFrames, HowlCriterion{}};
  std::vector<Configuration> configurations;
  for (const Configuration& configuration : standardConfigurations()) {
    if (configuration.name != "shift only") configurations.push_back(configuration);
  }
  const std::vector<StableGain> found = findStableGains(scenario, configurations, {});
  ASSERT_EQ(found.size(), 2u);
  for (const StableGain& g : found) {
    EXPECT_FALSE(g.lowerBound || g.upperBound) << g.configuration.name;
    // Held is the stricter criterion: never above the regained figure, and
    // no run that howled at its end counts as held.
    EXPECT_LE(g.heldMsgDb, g.msgDb) << g.configuration.name;
    bool heldTrialAtFigure = g.heldUpperBound;
    for (const Trial& t : g.trials) {
      if (t.held) {
        EXPECT_FALSE(t.howling) << g.configuration.name << " at " << t.gainDb;
      }
      if (t.held && t.gainDb == g.heldMsgDb) heldTrialAtFigure = true;
    }
    EXPECT_TRUE(heldTrialAtFigure) << g.configuration.name << " held " << g.heldMsgDb;
  }
  const double asg = found[0].msgDb - found[1].msgDb;
  EXPECT_GE(asg, c.floorDb) << "full system " << found[0].msgDb << " dB, neither "
                            << found[1].msgDb << " dB";
}

INSTANTIATE_TEST_SUITE_P(Sources, AddedStableGain,
                         ::testing::Values(AsgCase{"speech_shaped_noise", "speech-noise", 18.0},
                                           AsgCase{"synthesised_speech", "speech", 18.0}),
                         [](const ::testing::TestParamInfo<AsgCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace howl
