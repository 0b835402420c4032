// Starting from a saved room (--taps-in) in every program that runs the
// canceller: a bad taps file stops it before anything starts; taps go out
// as they came in; and in the simulated room a canceller started from a
// converged run's taps holds a gain at which a cold start howls.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace howl {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A dump line as the programs write it: the index in a 14-column zone.
std::string dumpLine(std::size_t index, const std::string& value) {
  std::string line = std::string(1, ' ').append(std::to_string(index));  // not " " + (-Wrestrict)
  line.append(14 - line.size(), ' ');
  return line + value + "\r\n";
}

std::string dumpWith(std::size_t lineNumber, const std::string& line, std::size_t lines = 2048) {
  std::string text;
  for (std::size_t k = 0; k < lines; ++k) text += k + 1 == lineNumber ? line : dumpLine(k, "0.001");
  return text;
}

std::vector<double> tapsOf(const std::string& text) {
  std::vector<double> taps;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    taps.push_back(std::strtod(text.c_str() + start + 14, nullptr));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return taps;
}

class SavedRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("howl_saved_room_") + info->name() + "_" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Bounded: a program that wrongly starts its stream and window ends anyway
  // (a long evaluation under a sanitizer on a busy machine takes minutes).
  Ran run(const std::string& program, const std::string& arguments, int limitSeconds = 60) const {
    const fs::path out = dir_ / "..stdout";
    const fs::path err = dir_ / "..stderr";
    const std::string command = "cd \"" + dir_.string() + "\" && timeout " +
                                std::to_string(limitSeconds) + " \"" + program + "\" " +
                                arguments + " >\"" + out.string() + "\" 2>\"" + err.string() +
                                "\" </dev/null";
    const int status = std::system(command.c_str());
    Ran ran;
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.standardOutput = readText(out);
    ran.standardError = readText(err);
    fs::remove(out);
    fs::remove(err);
    return ran;
  }

  void writeText(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }

  void writeSilence(const std::string& name, std::size_t frames) const {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(at(name).string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> silence(frames, 0.0f);
    sf_writef_float(file, silence.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
  }

  fs::path dir_;
};

TEST_F(SavedRoomTest, ABadTapsFileStopsEveryProgramBeforeItStarts) {
  writeSilence("in.wav", 600);
  struct Program {
    std::string name;
    std::string binary;
    std::string arguments;  // before --taps-in
    std::string prefix;     // of the message
  };
  const Program programs[] = {
      {"live program", HOWL_LIVE_PROGRAM, "", "howling-canceller: "},
      {"process", HOWL_BINARY, "process in.wav out.wav --taps taps.txt", "howl process: "},
      {"simulate", HOWL_BINARY, "simulate --seconds 1 --json out.json --taps taps.txt",
       "howl simulate: "},
      {"evaluate", HOWL_BINARY, "evaluate --rooms built-in --sources white --seeds 1 --json out.json",
       "howl evaluate: "},
  };
  struct Case {
    std::string name;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"too few lines", dumpWith(0, "", 2047), "line 2048: "},
      {"too many lines", dumpWith(0, "", 2049), "line 2049: "},
      {"malformed value", dumpWith(5, dumpLine(4, "0.5x")), "line 5: "},
      {"index out of order", dumpWith(9, dumpLine(7, "0")), "line 9: "},
      {"infinite value", dumpWith(100, dumpLine(99, "inf")), "line 100: "},
      {"NaN value", dumpWith(2048, dumpLine(2047, "nan")), "line 2048: "},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program.name + ", " + c.name);
      writeText("bad.txt", c.text);
      const Ran ran = run(program.binary, program.arguments + " --taps-in bad.txt");
      EXPECT_EQ(ran.exitCode, 2);
      EXPECT_EQ(ran.standardError.rfind(program.prefix, 0), 0u) << ran.standardError;
      EXPECT_NE(ran.standardError.find("bad.txt: " + c.line), std::string::npos) << ran.standardError;
      EXPECT_EQ(std::count(ran.standardError.begin(), ran.standardError.end(), '\n'), 1)
          << ran.standardError;
      for (const char* output : {"out.wav", "out.json", "taps.txt", "out.txt"}) {
        EXPECT_FALSE(fs::exists(at(output))) << output;
      }
    }
  }
  const Ran missing = run(HOWL_LIVE_PROGRAM, "--taps-in");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.standardError, "howling-canceller: --taps-in: no taps file given\n");
  // The live program's other option with a value, refused the same way.
  for (const auto& [arguments, line] :
       {std::pair<std::string, std::string>{"--adaptation", "--adaptation: no algorithm given (nlms or pem)"},
        {"--adaptation rls", "--adaptation: \"rls\" is not nlms or pem"}}) {
    const Ran bad = run(HOWL_LIVE_PROGRAM, arguments);
    EXPECT_EQ(bad.exitCode, 2) << arguments;
    EXPECT_EQ(bad.standardError, "howling-canceller: " + line + "\n");
    EXPECT_FALSE(fs::exists(at("out.txt")));
  }
  const Ran absent = run(HOWL_BINARY, "process in.wav out.wav --taps-in absent.txt");
  EXPECT_EQ(absent.exitCode, 2);
  EXPECT_NE(absent.standardError.find("absent.txt"), std::string::npos) << absent.standardError;
}

// A simulated ring-out saved with --taps, read back by `howl process` over
// silence (which adapts nothing) and written out again: the same taps.
TEST_F(SavedRoomTest, TapsRoundTripWithinTheFilesSevenDigits) {
  const Ran ringOut = run(HOWL_BINARY, "simulate --gain 10 --ramp 3 --seconds 6 --taps ring.txt");
  ASSERT_EQ(ringOut.exitCode, 0) << ringOut.standardError;
  writeSilence("in.wav", 48000);
  const Ran again = run(HOWL_BINARY, "process in.wav out.wav --taps-in ring.txt --taps again.txt");
  ASSERT_EQ(again.exitCode, 0) << again.standardError;

  const std::vector<double> saved = tapsOf(readText(at("ring.txt")));
  const std::vector<double> read = tapsOf(readText(at("again.txt")));
  ASSERT_EQ(saved.size(), 2048u);
  ASSERT_EQ(read.size(), 2048u);
  double largest = 0.0;
  for (std::size_t k = 0; k < saved.size(); ++k) {
    largest = std::max(largest, std::abs(saved[k]));
    EXPECT_LE(std::abs(read[k] - saved[k]), 5e-7 * std::abs(saved[k])) << "tap " << k;
  }
  EXPECT_GT(largest, 0.05) << "the ring-out learnt no path";
}

// The room's loop at +18 dB over the limit without cancellation: a cold
// start howls through the short run; the taps of a run that ramped up to
// that gain and held it hold it from the first block.
TEST_F(SavedRoomTest, StartingFromAConvergedRunHoldsAGainWhereAColdStartHowls) {
  const std::string shown = "simulate --gain 18 --seconds 4";
  const Ran learn = run(HOWL_BINARY, "simulate --gain 18 --ramp 15 --seconds 40 --taps room.txt");
  ASSERT_EQ(learn.exitCode, 0) << learn.standardError;
  ASSERT_NE(learn.standardOutput.find("(room gain +8.98 dB): stable"), std::string::npos)
      << learn.standardOutput;

  const Ran cold = run(HOWL_BINARY, shown);
  ASSERT_EQ(cold.exitCode, 0) << cold.standardError;
  EXPECT_NE(cold.standardOutput.find(": HOWLING"), std::string::npos) << cold.standardOutput;

  const Ran warm = run(HOWL_BINARY, shown + " --taps-in room.txt");
  ASSERT_EQ(warm.exitCode, 0) << warm.standardError;
  EXPECT_NE(warm.standardOutput.find(": stable"), std::string::npos) << warm.standardOutput;
}

// Locked from the start, a canceller started from saved taps holds them to
// the end, and they hold the gain; a cold canceller locked from the start
// never learns, and the loop howls.
TEST_F(SavedRoomTest, LockedFromTheStartTheSavedTapsDecideStability) {
  const Ran learn = run(HOWL_BINARY, "simulate --gain 18 --ramp 15 --seconds 40 --taps room.txt");
  ASSERT_EQ(learn.exitCode, 0) << learn.standardError;

  const Ran warm =
      run(HOWL_BINARY, "simulate --gain 18 --seconds 8 --lock-at 0 --taps-in room.txt --taps end.txt");
  ASSERT_EQ(warm.exitCode, 0) << warm.standardError;
  EXPECT_NE(warm.standardOutput.find(": stable"), std::string::npos) << warm.standardOutput;
  EXPECT_NE(warm.standardOutput.find("locked (taps held) from 0.0 s"), std::string::npos);
  const std::vector<double> saved = tapsOf(readText(at("room.txt")));
  const std::vector<double> held = tapsOf(readText(at("end.txt")));
  ASSERT_EQ(held.size(), saved.size());
  for (std::size_t k = 0; k < saved.size(); ++k) {
    EXPECT_LE(std::abs(held[k] - saved[k]), 5e-7 * std::abs(saved[k])) << "tap " << k;
  }

  const Ran cold = run(HOWL_BINARY, "simulate --gain 18 --seconds 8 --lock-at 0");
  ASSERT_EQ(cold.exitCode, 0) << cold.standardError;
  EXPECT_NE(cold.standardOutput.find(": HOWLING"), std::string::npos) << cold.standardOutput;
}

// Taps saved at a gain 38 dB higher than the run's are far too strong: the
// canceller's own loop runs away at once. The restart starts it from zero,
// not from those taps again, so it learns the room instead of running away
// over and over.
TEST_F(SavedRoomTest, TapsThatDoNotFitTheRoomRunAwayOnceNotForever) {
  const Ran learn = run(HOWL_BINARY, "simulate --gain 18 --ramp 15 --seconds 40 --taps room.txt");
  ASSERT_EQ(learn.exitCode, 0) << learn.standardError;
  const Ran quiet = run(HOWL_BINARY, "simulate --gain -20 --seconds 20 --taps-in room.txt");
  ASSERT_EQ(quiet.exitCode, 0) << quiet.standardError;
  EXPECT_NE(quiet.standardOutput.find(": stable"), std::string::npos) << quiet.standardOutput;
  EXPECT_NE(quiet.standardOutput.find("signal path restarts: 1\n"), std::string::npos)
      << quiet.standardOutput;
}

// howl evaluate starts every case from the saved room: all-zero taps are the
// cold start to the bit, a converged room's taps change what the cases find.
TEST_F(SavedRoomTest, EvaluateStartsEveryCaseFromTheSavedRoom) {
  // Up to the no-cancellation limit only, a shorter held-gain search: the
  // saved taps still change the figures.
  const std::string cases =
      "evaluate --rooms built-in --sources speech-noise --seeds 1 --target 0 --json ";
  std::string zeros;
  for (std::size_t k = 0; k < 2048; ++k) zeros += dumpLine(k, "0");
  writeText("zero.txt", zeros);
  const Ran learn = run(HOWL_BINARY, "simulate --gain 18 --ramp 15 --seconds 40 --taps room.txt");
  ASSERT_EQ(learn.exitCode, 0) << learn.standardError;
  const Ran cold = run(HOWL_BINARY, cases + "cold.json", 300);
  const Ran zero = run(HOWL_BINARY, cases + "zero.json --taps-in zero.txt", 300);
  const Ran warm = run(HOWL_BINARY, cases + "warm.json --taps-in room.txt", 300);
  for (const Ran* ran : {&cold, &zero, &warm}) ASSERT_EQ(ran->exitCode, 0) << ran->standardError;
  EXPECT_EQ(readText(at("zero.json")), readText(at("cold.json")));
  EXPECT_NE(readText(at("warm.json")), readText(at("cold.json")));
}

// The live program's kill-switch time, like its taps file, is checked
// before anything starts.
TEST_F(SavedRoomTest, TheLiveProgramRefusesAMuteTimeBeforeItStarts) {
  for (const std::string value : {"0", "-2", "x", "nan"}) {
    SCOPED_TRACE(value);
    const Ran ran = run(HOWL_LIVE_PROGRAM, "--mute-after '" + value + "'");
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_EQ(ran.standardError, "howling-canceller: --mute-after: \"" + value +
                                     "\" is not a number of seconds above 0 (at most 3600)\n");
    EXPECT_FALSE(fs::exists(at("out.txt")));
  }
}

TEST_F(SavedRoomTest, RefusesALockTimeOutsideTheRun) {
  for (const std::string value : {"-1", "21", "x", "nan", ""}) {
    SCOPED_TRACE(value);
    const Ran ran = run(HOWL_BINARY, "simulate --seconds 20 --json out.json --lock-at '" + value + "'");
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_EQ(ran.standardError.rfind("howl simulate: --lock-at", 0), 0u) << ran.standardError;
    EXPECT_FALSE(fs::exists(at("out.json")));
  }
}

}  // namespace
}  // namespace howl
