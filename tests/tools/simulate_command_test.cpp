// Runs the built `howl simulate`: bad input, its output files, determinism.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/howl_command.h"
#include "tests/support/text_match.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

using RunResult = testing::CommandResult;
using testing::BadInput;

class SimulateCommand : public testing::HowlCommandTest {
 protected:
  SimulateCommand() : HowlCommandTest("simulate") {}
};

// Each bad input: exit code 2, one line naming the problem, and none of the
// requested outputs (nor a temporary of theirs) left behind.
TEST_F(SimulateCommand, BadInputFailsWithOneLineExitCode2AndNoOutput) {
  writeWav("44k.wav", 44100, std::vector<float>(4410, 0.1f));
  writeWav("empty.wav", 48000, {});
  writeWav("short.wav", 48000, {0.1f, 0.2f, 0.3f});
  writeWav("nan.wav", 48000, {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  writeWav("silent.wav", 48000, std::vector<float>(480, 0.0f));
  writeWav("long.wav", 48000, std::vector<float>(48000 * 11, 0.01f));
  writeWav("speech.wav", 48000, std::vector<float>(4800, 0.1f));
  // Silent in effect: subnormal samples.
  writeWav("subnormal.wav", 48000, std::vector<float>(4800, 1e-40f));
  // Responses no room has: one faint sample, full of the largest floats.
  writeWav("faint.wav", 48000, {1e-45f, 0.0f, 0.0f});
  writeWav("huge.wav", 48000, std::vector<float>(480, 3e38f));
  std::vector<float> loudNoise(4800);
  std::mt19937 random(1);
  for (float& v : loudNoise) v = std::normal_distribution<float>(0.0f, 1e37f)(random);
  writeWav("loud.wav", 48000, loudNoise);
  const std::set<std::string> inputs = files();
  const BadInput table[] = {
      {"--room-wav 44k.wav", "sample rate of 44100 Hz; 48000 Hz is needed"},
      {"--room-wav empty.wav", "is empty"},
      {"--room-wav nan.wav", "non-finite value at frame 1"},
      {"--room-wav silent.wav", "is silent"},
      {"--room-wav long.wav", "at most 10 s"},
      {"--room-wav missing.wav", "cannot read room response \"missing.wav\""},
      {"--source 44k.wav", "sample rate of 44100 Hz"},
      {"--source short.wav", "fewer than one block of 6"},
      {"--source silent.wav", "is silent"},
      {"--source nan.wav", "non-finite value at frame 1"},
      {"--speaker 7,2,1.5", "loudspeaker at (7, 2, 1.5) is outside the 6 x 4 x 3 m room"},
      {"--mic 1,1,-0.5", "microphone at (1, 1, -0.5) is outside"},
      {"--mic 1,1", "not three numbers"},
      {"--speaker 3.7,2.0,1.6", "at least 0.1 m from the loudspeaker"},
      {"--room-size 6,4,0", "must be three positive lengths"},
      {"--rt60 -1", "RT60 -1 s must be a positive number"},
      {"--rt60 nan", "--rt60: \"nan\" is not a finite number"},
      {"--rt60 0.01", "too short for a 6 x 4 x 3 m room"},
      {"--rt60 9", "image sources"},
      {"--absorption 1.5", "must lie above 0 and at most 1"},
      {"--rt60 0.5 --absorption 0.3", "exclude each other"},
      {"--room-delay 5 --rt60 0.5", "excludes the shoebox options"},
      {"--room-delay -2", "room delay -2 ms must be zero or positive"},
      {"--room-delay 20000", "exceeds 10 s"},
      {"--move-mic 3,3,1", "--move-mic and --move-at go together"},
      {"--move-mic 3,3 --move-at 1", "--move-mic: \"3,3\" is not three numbers"},
      {"--move-mic 30,3,1 --move-at 1", "--move-mic: microphone at (30, 3, 1) is outside"},
      {"--move-mic 3,3,1 --move-at 0", "--move-at: 0 must lie within the run"},
      {"--room-delay 4 --move-mic 3,3,1 --move-at 1", "in a shoebox room only"},
      {"--protocol std", "--protocol: \"std\" is not standard"},
      {"--protocol standard --ramp 1", "--protocol standard sets the run's timing"},
      {"--gain inf", "--gain: \"inf\" is not a finite number"},
      {"--gain abc", "--gain: \"abc\" is not a number"},
      {"--gain 500", "outside -100 .. +100 dB"},
      {"--latency -54", "must be a whole number of frames from 6"},
      {"--latency 3", "must be a whole number of frames from 6"},
      {"--latency 54.5", "must be a whole number of frames from 6"},
      {"--seconds 0.5", "must lie between 1 and 3600"},
      {"--ramp 19", "three quarters of --seconds"},
      {"--source-level 3", "source level 3 dBFS must lie between -120 and 0 dBFS"},
      {"--source-level -1000", "source level -1000 dBFS must lie between -120 and 0 dBFS"},
      {"--source subnormal.wav", "source \"subnormal.wav\" has an RMS level of -800 dBFS over "
                                 "the run; it is silent in effect"},
      {"--room-wav faint.wav", "room response \"faint.wav\" peaks at 1.4e-45; a room's "
                               "response peaks between 1e-07 and 1000 (-140 .. +60 dB)"},
      {"--room-wav huge.wav", "peaks at 3e+38"},
      {"--room-wav loud.wav", "a room's response peaks between"},
      {"--csv \"\"", "--csv: no output file given"},
      {"--plot \"\"", "--plot: no output file given"},
      {"--config loud", "not full, shift-only or neither"},
      {"--mute-after 0", "--mute-after: 0 must be above 0 and at most 3600 seconds"},
      {"--mute-after -1", "--mute-after: -1 must be above 0"},
      {"--mute-after soon", "--mute-after: \"soon\" is not a number"},
      {"--adaptation rls", "--adaptation: \"rls\" is not nlms or pem"},
      {"--csv same.txt --json same.txt", "--json and --csv name the same file"},
      {"--source speech.wav --record speech.wav", "names the source; it would be overwritten"},
      {"--csv nowhere/out.csv", "cannot create --csv \"nowhere/out.csv\""},
  };
  for (const BadInput& row : table) {
    SCOPED_TRACE(row.arguments);
    // Every output requested, each option once.
    std::string arguments = row.arguments;
    for (const char* option : {"--seconds 2", "--csv out.csv", "--json out.json",
                               "--plot out.png", "--record out.wav"}) {
      const std::string name = std::string(option).substr(0, std::string(option).find(' '));
      if (arguments.find(name + " ") == std::string::npos) arguments.append(" ").append(option);
    }
    const RunResult run = runHowl(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.standardError.find(row.message), std::string::npos) << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
        << run.standardError;
    EXPECT_EQ(run.standardError.rfind("howl simulate: ", 0), 0u) << run.standardError;
    EXPECT_EQ(files(), inputs);
  }
}

bool isPng(const std::string& bytes, std::uint32_t width, std::uint32_t height) {
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return bytes.size() > 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
         bytes.compare(12, 4, "IHDR") == 0 && word(16) == width && word(20) == height;
}

// Two runs with the same arguments write the same bytes; every file is
// complete: a CSV row per 100 ms, a JSON with the search's figures, a
// stereo recording of the run's length and a PNG chart.
TEST_F(SimulateCommand, SameArgumentsGiveTheSameBytesInEveryOutput) {
  const std::string arguments =
      "--room-delay 4 --source white --seconds 4 --find-stable-gain --gain 3";
  std::string first[3];
  for (int pass = 0; pass < 2; ++pass) {
    const RunResult run = runHowl(arguments +
                                  " --csv s.csv --json s.json --record s.wav --plot s.png");
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    for (const char* line : {"added stable gain, held: full system",
                             "added stable gain, regained: full system"}) {
      EXPECT_NE(run.standardOutput.find(line), std::string::npos) << run.standardOutput;
    }
    const std::string now[3] = {readText(at("s.csv")), readText(at("s.json")),
                                readText(at("s.wav"))};
    if (pass == 0) {
      std::copy(std::begin(now), std::end(now), std::begin(first));
    } else {
      EXPECT_EQ(now[0], first[0]);
      EXPECT_EQ(now[1], first[1]);
      EXPECT_TRUE(now[2] == first[2]) << "the recordings differ";
    }
  }
  EXPECT_EQ(files(), (std::set<std::string>{"s.csv", "s.json", "s.png", "s.wav"}));
  const std::string csv = readText(at("s.csv"));
  // Header and 40 rows; a blank line; the search's header and a row per
  // configuration.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 46);
  const std::string json = readText(at("s.json"));
  // The search's rows carry the held figures the JSON has, each at most
  // its regained twin.
  const std::size_t search = csv.find("\n\nconfiguration,held_msg_db,");
  ASSERT_NE(search, std::string::npos) << csv;
  std::istringstream rows(csv.substr(search + 2));
  std::string line;
  std::getline(rows, line);
  std::map<std::string, std::vector<std::string>> cells;
  while (std::getline(rows, line)) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) row.push_back(field);
    ASSERT_EQ(row.size(), 10u) << line;
    cells[row[0]] = row;
    EXPECT_LE(std::stod(row[1]), std::stod(row[5])) << line;
  }
  ASSERT_EQ(cells.size(), 3u) << csv;
  const std::size_t heldAsg = json.find("\"held_asg_full_system_db\": ");
  ASSERT_NE(heldAsg, std::string::npos);
  EXPECT_NEAR(std::stod(cells["full system"][3]), std::stod(json.substr(heldAsg + 27)), 1e-3);
  EXPECT_EQ(cells["neither"][3], "0.000");
  for (const char* key : {"\"asg_full_system_db\": ", "\"asg_shift_only_db\": ",
                          "\"held_asg_full_system_db\": ", "\"held_msg_db\": ", "\"held\": ",
                          "\"analytic_db\": ", "\"experimental_db\": ", "\"trials\": ["}) {
    EXPECT_NE(json.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(json.find("null"), std::string::npos) << json;
  SF_INFO info{};
  SNDFILE* wav = sf_open(at("s.wav").string().c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  sf_close(wav);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.frames, 4 * 48000);
  EXPECT_TRUE(isPng(readText(at("s.png")), 1200, 1400));
}

// The shown run's verdict, in the text and the JSON: held (no 100 ms
// interval howled), regained (howled, then learnt the room from its own
// howl) or howling at the end.
TEST_F(SimulateCommand, TheRunSaysWhetherItHeldRegainedOrHowls) {
  struct Case {
    const char* arguments;
    const char* verdict;
    const char* json;
  };
  const Case cases[] = {
      {"--gain -10 --seconds 3", "dB): stable, held\n", R"("howling": false, "held": true)"},
      {"--gain 20 --seconds 20", "dB): stable, regained after a howl\n",
       R"("howling": false, "held": false)"},
      {"--gain 18 --seconds 4", "dB): HOWLING\n", R"("howling": true, "held": false)"},
  };
  for (const Case& c : cases) {
    const RunResult run = runHowl(std::string(c.arguments) + " --json v.json");
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find(c.verdict), std::string::npos) << run.standardOutput;
    EXPECT_NE(readText(at("v.json")).find(c.json), std::string::npos) << c.arguments;
  }
}

// Results that cannot be written to standard output are lost: exit code 1,
// with one line saying so.
TEST_F(SimulateCommand, WriteErrorOnStandardOutputIsAFailure) {
  // Appended piece by piece: "\"" + std::string&& trips GCC 12's -Wrestrict at -O3.
  std::string command(1, '"');
  command.append(HOWL_BINARY)
      .append("\" simulate --room-delay 4 --seconds 1 >/dev/full 2>\"")
      .append(at("err").string())
      .append(1, '"');
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readText(at("err")),
            "howl simulate: cannot write the results to standard output: No space left on "
            "device\n");
}

// An output the disk cannot take (here: beyond a file size limit of 32 kB,
// SIGXFSZ ignored so that the write reports it): exit code 1, one line, and
// the previous file as it was with nothing beside it.
TEST_F(SimulateCommand, OutputThatCannotBeWrittenKeepsThePreviousFile) {
  for (const char* option : {"--plot", "--record"}) {
    SCOPED_TRACE(option);
    std::ofstream(at("previous")) << "previous";
    std::string command = "cd \"";
    command.append(dir_.string())
        .append("\" && sh -c 'trap \"\" XFSZ; ulimit -f 64; exec \"")
        .append(HOWL_BINARY)
        .append("\" simulate --room-delay 4 --seconds 2 ")
        .append(option)
        .append(" previous' >/dev/null 2>err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string error = readText(at("err"));
    fs::remove(at("err"));
    EXPECT_EQ(error.rfind(std::string("howl simulate: cannot write ") + option, 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(readText(at("previous")), "previous");
    EXPECT_EQ(files(), std::set<std::string>{"previous"});
  }
}

// A previous output survives a failed run untouched.
TEST_F(SimulateCommand, FailedRunLeavesAnExistingOutputAlone) {
  std::ofstream(at("keep.csv")) << "previous";
  const RunResult run = runHowl("--rt60 0 --csv keep.csv");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(readText(at("keep.csv")), "previous");
  EXPECT_EQ(files(), std::set<std::string>{"keep.csv"});
}

// The kill switch: a cold start 20 dB over the limit howls; with
// --mute-after the loudspeaker is muted for 1 s whenever it has howled for
// longer, counted in the table and the JSON. At a gain the loop holds it
// never acts, and the run is the same to the bit as without it.
TEST_F(SimulateCommand, TheKillSwitchMutesHowlsAndLeavesAStableRunAlone) {
  const RunResult howling = runHowl("--gain 20 --seconds 6 --mute-after 1 --json kill.json");
  ASSERT_EQ(howling.exitCode, 0) << howling.standardError;
  const auto mutes = testing::firstMatch(howling.standardOutput,
                                         R"(kill switch: muted (\d+) times? \(after more than 1 s )"
                                         R"(of howling, for 1 s\))");
  ASSERT_TRUE(mutes) << howling.standardOutput;
  // Howling 1.1 s, muted 1 s, and again: two or three in 6 s.
  EXPECT_GE(std::stoi((*mutes)[1]), 2);
  EXPECT_NE(readText(at("kill.json")).find("\"mutes\": " + (*mutes)[1]), std::string::npos);

  const RunResult watched = runHowl("--gain 6 --seconds 6 --mute-after 1 --csv watched.csv");
  const RunResult plain = runHowl("--gain 6 --seconds 6 --csv plain.csv");
  ASSERT_EQ(watched.exitCode, 0) << watched.standardError;
  ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
  EXPECT_NE(watched.standardOutput.find("kill switch: muted 0 times"), std::string::npos)
      << watched.standardOutput;
  EXPECT_EQ(plain.standardOutput.find("kill switch"), std::string::npos);
  EXPECT_EQ(readText(at("watched.csv")), readText(at("plain.csv")));
}

}  // namespace
}  // namespace howl
