// Runs the built `howl evaluate` on a small set: bad input, its files,
// determinism.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/howl_command.h"
#include "tests/support/shell_commands.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

using RunResult = testing::CommandResult;
using testing::BadInput;

class EvaluateCommand : public testing::HowlCommandTest {
 protected:
  EvaluateCommand() : HowlCommandTest("evaluate") {}
};

TEST_F(EvaluateCommand, BadInputIsOneLineExitTwoAndNoFile) {
  writeWav("44k.wav", 44100, std::vector<float>(4410, 0.1f));
  writeWav("silent.wav", 48000, std::vector<float>(4800, 0.0f));
  writeWav("room.wav", 48000, {0.0f, 0.5f});
  for (const BadInput& c :
       {BadInput{"--rooms cathedral", "room \"cathedral\" is not built-in"},
        BadInput{"--rooms built-in,44k.wav",
                 "room response \"44k.wav\" has a sample rate of 44100 Hz; 48000 Hz is needed"},
        BadInput{"--rooms silent.wav", "room response \"silent.wav\" is silent"},
        BadInput{"--plot \"\"", "--plot: no output file given"},
        BadInput{"--rooms room.wav --plot room.wav", "room.wav"},
        BadInput{"--rooms built-in,,small-dry", "--rooms: empty item"},
        BadInput{"--sources missing.wav", "missing.wav"},
        BadInput{"--seeds 1,x", "--seeds"},
        BadInput{"--seeds 1.5", "--seeds: 1.5 must be a whole number"},
        BadInput{"--config everything", "--config: \"everything\" is not full"},
        BadInput{"--adaptation rls", "--adaptation: \"rls\" is not nlms or pem"},
        BadInput{"--adaptation off", "--adaptation: \"off\" is not nlms or pem"},
        BadInput{"--adaptation nlms,,pem", "--adaptation: empty item"},
        BadInput{"--adaptation pem,pem", "--adaptation: \"pem\" is named twice"},
        BadInput{"--target nan", "--target"},
        BadInput{"--target -10", "--target: -10 must lie between"},
        BadInput{"--source-level 3", "--source-level"},
        BadInput{"--latency 2", "--latency"}}) {
    // Every output asked for, unless the case names it itself.
    std::string arguments = c.arguments;
    for (const char* output : {"--json out.json", "--csv out.csv", "--plot out.png"}) {
      const std::string option = std::string(output).substr(0, std::string(output).find(' '));
      if (arguments.find(option) == std::string::npos) arguments += std::string(" ") + output;
    }
    const RunResult run = runHowl(arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_NE(run.standardError.find(c.message), std::string::npos)
        << c.arguments << ": " << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
        << run.standardError;
    EXPECT_TRUE(run.standardOutput.empty()) << c.arguments;
    EXPECT_EQ(files(), (std::set<std::string>{"44k.wav", "silent.wav", "room.wav"}))
        << c.arguments;
  }
}

// One small case twice, on one thread and on two: the same bytes.
TEST_F(EvaluateCommand, SameArgumentsGiveTheSameFiles) {
  const std::string arguments =
      "--rooms small-dry --sources music --seeds 1,2 --target 3 --csv ";
  const RunResult one = runHowl(arguments + "a.csv --json a.json --plot a.png --threads 1");
  ASSERT_EQ(one.exitCode, 0) << one.standardError;
  const RunResult two = runHowl(arguments + "b.csv --json b.json --plot b.png --threads 2");
  ASSERT_EQ(two.exitCode, 0) << two.standardError;
  EXPECT_EQ(readText(at("a.csv")), readText(at("b.csv")));
  EXPECT_EQ(readText(at("a.json")), readText(at("b.json")));
  EXPECT_TRUE(readText(at("a.png")) == readText(at("b.png"))) << "the charts differ";
  // The table on standard output, but for its closing wall time.
  const auto table = [](const std::string& text) { return text.substr(0, text.rfind("done in")); };
  EXPECT_EQ(table(one.standardOutput), table(two.standardOutput));
  // A header and one row per seed.
  const std::string csv = readText(at("a.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_NE(one.standardOutput.find("small-dry    music"), std::string::npos) << one.standardOutput;
}

// Each adaptation a row of its own, named with its path; a path without a
// canceller is one row whatever adapts.
TEST_F(EvaluateCommand, SeveralAdaptationsInOneTable) {
  const RunResult run = runHowl(
      "--rooms small-dry --sources white --seeds 1 --target 0 --config full,neither "
      "--adaptation nlms,pem --csv rows.csv");
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const std::string csv = readText(at("rows.csv"));
  for (const char* row : {",full/nlms,", ",full/pem,", ",neither,"}) {
    EXPECT_NE(csv.find(row), std::string::npos) << row << "\n" << csv;
  }
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
}

// The held ASG depends on the seed only through the sources' samples: the
// mean over the sources of each seed lies within 1 dB of every other
// seed's. On the built-in room alone (the default set's three rooms take
// three times as long, and the rooms are not seeded).
TEST_F(EvaluateCommand, SeedsGiveHeldGainMeansWithinOneDecibel) {
  const RunResult run = runHowl("--rooms built-in --seeds 1,2,3 --csv seeds.csv");
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  std::istringstream rows(readText(at("seeds.csv")));
  std::string line;
  std::getline(rows, line);
  std::map<std::string, std::vector<double>> heldBySeed;
  while (std::getline(rows, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 6u) << line;
    heldBySeed[cells[3]].push_back(std::stod(cells[5]));
  }
  ASSERT_EQ(heldBySeed.size(), 3u);
  std::vector<double> means;
  for (const auto& [seed, held] : heldBySeed) {
    ASSERT_EQ(held.size(), 3u) << "seed " << seed;
    means.push_back((held[0] + held[1] + held[2]) / 3.0);
  }
  const auto [low, high] = std::minmax_element(means.begin(), means.end());
  EXPECT_LE(*high - *low, 1.0) << "held ASG means by seed from " << *low << " to " << *high;
}

// A room from a WAV file at its own rate (48 kHz), beside the sources: it
// runs the protocol without the microphone's move, and the chart has one
// panel per source, drawn.
TEST_F(EvaluateCommand, WavRoomRunsAndTheChartHasAPanelPerSource) {
  // A direct path and a decaying tail, as a measured response has.
  std::vector<float> response(9600, 0.0f);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  response[96] = 0.5f;
  for (std::size_t n = 200; n < response.size(); ++n) {
    response[n] = noise(random) * std::exp(-static_cast<float>(n - 200) / 2400.0f);
  }
  writeWav("measured room.wav", 48000, response);
  const RunResult run = runHowl(
      "--rooms 'measured room.wav' --sources white,music --seeds 1 --target 3 --csv e.csv "
      "--plot e.png");
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find("rooms from WAV files keep their response"),
            std::string::npos)
      << run.standardOutput;
  const std::string csv = readText(at("e.csv"));
  EXPECT_NE(csv.find("\nmeasured room.wav,white,full,1,false,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nmeasured room.wav,music,full,1,false,"), std::string::npos) << csv;
  // A header of 90 pixels and 360 a panel; decoded whole, in more than
  // the background's and the axes' colours.
  EXPECT_EQ(testing::commandOutput("identify -format '%m %w %h' " + at("e.png").string()),
            "PNG 1200 810");
  const std::string colours =
      testing::commandOutput("identify -format '%k' " + at("e.png").string());
  EXPECT_GT(std::atoi(colours.c_str()), 6) << colours;
}

}  // namespace
}  // namespace howl
