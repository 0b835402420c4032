// Runs the built `howl evaluate` on a small set: bad input, its files,
// determinism.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace howl {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

class EvaluateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("howl_evaluate_") + info->name() + "_" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  static std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  RunResult runHowl(const std::string& arguments) const {
    const fs::path out = dir_ / "..stdout";
    const fs::path err = dir_ / "..stderr";
    const std::string command = "cd \"" + dir_.string() + "\" && \"" + HOWL_BINARY +
                                "\" evaluate " + arguments + " >\"" + out.string() + "\" 2>\"" +
                                err.string() + "\"";
    const int status = std::system(command.c_str());
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.standardOutput = readText(out);
    result.standardError = readText(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  fs::path dir_;
};

struct BadInput {
  const char* arguments;
  const char* message;  // part of the one line on stderr
};

TEST_F(EvaluateCommand, BadInputIsOneLineExitTwoAndNoFile) {
  for (const BadInput& c :
       {BadInput{"--rooms cathedral", "room \"cathedral\" is not built-in"},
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

}  // namespace
}  // namespace howl
