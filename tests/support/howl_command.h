#pragma once

// What the tests of the `howl` commands share: a scratch directory per test
// and the built program run in it on one of its commands, with its exit
// code and both streams. POSIX; the test target defines HOWL_BINARY and links libsndfile.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace howl::testing {

struct CommandResult {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

// A bad command line and part of the one line it must give on stderr.
struct BadInput {
  const char* arguments;
  const char* message;
};

class HowlCommandTest : public ::testing::Test {
 protected:
  // `command`: the subcommand every runHowl() call starts with.
  explicit HowlCommandTest(std::string command) : command_(std::move(command)) {}

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("howl_" + command_ + "_" + info->name() + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path at(const std::string& name) const { return dir_ / name; }

  static std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  CommandResult runHowl(const std::string& arguments) const {
    const std::filesystem::path out = dir_ / "..stdout";
    const std::filesystem::path err = dir_ / "..stderr";
    const std::string command = "cd \"" + dir_.string() + "\" && \"" + HOWL_BINARY + "\" " +
                                command_ + " " + arguments + " >\"" + out.string() + "\" 2>\"" +
                                err.string() + "\"";
    const int status = std::system(command.c_str());
    CommandResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.standardOutput = readText(out);
    result.standardError = readText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A mono 32-bit float WAV in the scratch directory.
  void writeWav(const std::string& name, int rate, const std::vector<float>& samples) const {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(at(name).string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }

  std::filesystem::path dir_;

 private:
  std::string command_;
};

}  // namespace howl::testing
