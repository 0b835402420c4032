// Runs the built `howl evaluate` on a small set: bad input, its files,
// determinism.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/howl_command.h"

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
  for (const BadInput& c :
       {BadInput{"--rooms cathedral", "room \"cathedral\" is not built-in"},
        BadInput{"--rooms built-in,,small-dry", "--rooms: empty item"},
        BadInput{"--sources missing.wav", "missing.wav"},
        BadInput{"--seeds 1,x", "--seeds"},
        BadInput{"--seeds 1.5", "--seeds: 1.5 must be a whole number"},
        BadInput{"--config everything", "--config: \"everything\" is not full"},
        BadInput{"--target nan", "--target"},
        BadInput{"--target -10", "--target: -10 must lie between"},
        BadInput{"--source-level 3", "--source-level"},
        BadInput{"--latency 2", "--latency"}}) {
    const RunResult run = runHowl(std::string(c.arguments) + " --json out.json --csv out.csv");
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_NE(run.standardError.find(c.message), std::string::npos)
        << c.arguments << ": " << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
        << run.standardError;
    EXPECT_TRUE(run.standardOutput.empty()) << c.arguments;
    EXPECT_FALSE(fs::exists(at("out.json")) || fs::exists(at("out.csv"))) << c.arguments;
  }
}

// One small case twice, on one thread and on two: the same bytes.
TEST_F(EvaluateCommand, SameArgumentsGiveTheSameFiles) {
  const std::string arguments =
      "--rooms small-dry --sources music --seeds 1,2 --target 3 --csv ";
  const RunResult one = runHowl(arguments + "a.csv --json a.json --threads 1");
  ASSERT_EQ(one.exitCode, 0) << one.standardError;
  const RunResult two = runHowl(arguments + "b.csv --json b.json --threads 2");
  ASSERT_EQ(two.exitCode, 0) << two.standardError;
  EXPECT_EQ(readText(at("a.csv")), readText(at("b.csv")));
  EXPECT_EQ(readText(at("a.json")), readText(at("b.json")));
  // A header and one row per seed.
  const std::string csv = readText(at("a.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_NE(one.standardOutput.find("small-dry    music"), std::string::npos) << one.standardOutput;
}

}  // namespace
}  // namespace howl
