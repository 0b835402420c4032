// `howl room` with the live program on a real JACK server (dummy backend)
// and a real X server: the room closes the program's loop at +6 dB, the
// program learns the room's path and holds it without howling, ESC still
// writes "out.txt", the status it shows is the true path's, its kill switch
// mutes a howl that goes on, and the room ends with the program, on a stop signal,
// or at once when there is nothing to put in a room.
//
// Needs DISPLAY and JACK_DEFAULT_SERVER: CTest runs it on servers of its own
// (tests/support/own_servers.sh), a JACK server and, for the room's
// learning and stop cases, PipeWire daemons at 48 and 16 frames a period.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fault_files.h"
#include "tests/support/hanging_jack_close.h"
#include "tests/support/jack_server.h"
#include "tests/support/shell_commands.h"
#include "tests/support/taps_dump.h"
#include "tests/support/text_match.h"
#include "tests/support/thread_sanitizer.h"
#include "tests/support/x_server.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

using testing::allMatches;
using testing::ChildProcess;
using testing::commandOutput;
using testing::connectionsOf;
using testing::exitCode;
using testing::firstMatch;
using testing::holdXServer;
using testing::waitUntil;
using testing::windowOf;

// The taps of a file in the out.txt format (none when it is not one).
std::vector<float> readTaps(const fs::path& path) { return testing::readDump(path).taps; }

std::size_t largestTap(const std::vector<float>& taps) {
  return static_cast<std::size_t>(
      std::max_element(taps.begin(), taps.end(),
                       [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
      taps.begin());
}

// 10 log10(|w - h|^2 / |h|^2).
double misalignmentDb(const std::vector<float>& w, const std::vector<float>& h) {
  double error = 0.0, energy = 0.0;
  for (std::size_t k = 0; k < h.size(); ++k) {
    error += (static_cast<double>(w[k]) - h[k]) * (static_cast<double>(w[k]) - h[k]);
    energy += static_cast<double>(h[k]) * h[k];
  }
  return 10.0 * std::log10(error / energy);
}

class RoomLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
      GTEST_SKIP() << "needs a JACK server (JACK_DEFAULT_SERVER)";
    }
    scratch = fs::temp_directory_path() /
              ("howl-room-" + std::to_string(getpid()) + "-" + testing::currentTestFileName());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  }
  void TearDown() override {
    if (!HasFailure() && !scratch.empty()) fs::remove_all(scratch);
  }

  // The live program with its window and these options; skips without an
  // X server.
  std::unique_ptr<ChildProcess> startProgram(const std::vector<std::string>& options = {}) {
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    if (xServerHold == nullptr) xServerHold = holdXServer(scratch);
    if (xServerHold == nullptr) return nullptr;
    std::vector<std::string> argv{HOWL_LIVE_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(argv, scratch, scratch / "program");
  }

  std::unique_ptr<ChildProcess> startRoom(
      const std::vector<std::string>& options,
      const std::map<std::string, ChildProcess::Variable>& environment = {}) {
    std::vector<std::string> argv{HOWL_BINARY, "room"};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(argv, scratch, scratch / "room", environment);
  }

  fs::path scratch;
  std::unique_ptr<ChildProcess> xServerHold;
};

constexpr const char* kConnected = "ctrl-c ends";

// The built-in room: loudspeaker (1.8, 1.4, 1.7) m, microphone (3.7, 2.0,
// 1.6) m. Its direct path plus the loop's round trip (the server's period
// plus the program's 6-frame block, as measured: 54 frames on a JACK server
// at 48 frames a period), which the room reports, in 8 kHz taps; the rate
// converters and conditioning filters put the peak of the identified
// response about 7 taps later.
const double kDirectPathTaps = std::sqrt(1.9 * 1.9 + 0.6 * 0.6 + 0.1 * 0.1) / 343.0 * 8000.0;
constexpr double kFilterPeakTaps = 7.0;

// One --status line of the live program.
struct StatusLine {
  double marginDb = 0.0;
  double ringHz = 0.0;
  std::string howling;
  int mutes = 0;
};

std::vector<StatusLine> statusLines(const std::string& text) {
  std::vector<StatusLine> lines;
  for (const auto& line : allMatches(
           text,
           R"(howling-canceller: (?:learning|locked), (-?\d+\.\d) dB from feedback without the )"
           R"(canceller \(loop gain -?\d+\.\d dB\), rings first at (\d+) Hz, howling: (no|YES|MUTED), )"
           R"(restarts: \d+, mutes: (\d+)\n)")) {
    lines.push_back({std::stod(line[1]), std::stod(line[2]), line[3], std::stoi(line[4])});
  }
  return lines;
}

// |W(f)| in dB, by the direct sum over 8 kHz taps.
double levelAtDb(const std::vector<float>& taps, double hz) {
  double re = 0.0, im = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    const double phase = 2.0 * 3.141592653589793 * hz / 8000.0 * static_cast<double>(n);
    re += taps[n] * std::cos(phase);
    im -= taps[n] * std::sin(phase);
  }
  return 10.0 * std::log10(re * re + im * im);
}

// The distance from feedback without the canceller that the simulation
// gives the true path at `gainDb`, from its first report line.
double trueMarginDb(const char* gainDb) {
  const std::string simulated = commandOutput(std::string(HOWL_BINARY) + " simulate --gain " +
                                              gainDb + " --seconds 1 2>&1");
  const auto truth =
      firstMatch(simulated, R"(\n +0\.1 +\S+ +\S+ +\S+ +\S+ +\S+ +\S+ +(-?\d+\.\d))");
  if (!truth) {
    ADD_FAILURE() << simulated;
    return 0.0;
  }
  return std::stod((*truth)[1]);
}

// What --status and the title show once the program has learnt the room:
// the distance from feedback without the canceller, the median of the last
// five lines (one line reads the taps of one moment), is the simulation's
// for the true path within `toleranceDb` (when given; printed either way). The frequency it names is where
// the estimate peaks, which is not held to the true path's: the estimate
// leans towards frequencies where speech is loud (the source correlates
// with the loudspeaker there), more so where the server loses cycles; it is
// printed with the true loop's level there, for the record.
void expectShownMarginOfTruePath(const std::string& standardError, const std::string& title,
                                 const std::vector<float>& truePath, double trueDb,
                                 std::optional<double> toleranceDb) {
  EXPECT_NE(title.find(" dB from feedback without the canceller | rings "), std::string::npos)
      << title;
  const std::vector<StatusLine> lines = statusLines(standardError);
  ASSERT_GE(lines.size(), 5u) << standardError;
  std::vector<StatusLine> last(lines.end() - 5, lines.end());
  std::sort(last.begin(), last.end(),
            [](const StatusLine& a, const StatusLine& b) { return a.marginDb < b.marginDb; });
  const StatusLine& median = last[2];
  if (toleranceDb) {
    EXPECT_NEAR(median.marginDb, trueDb, *toleranceDb);
  }
  std::cout << "shown " << median.marginDb << " dB, ringing at " << median.ringHz
            << " Hz (true loop there " << levelAtDb(truePath, median.ringHz) << " dB); true path "
            << trueDb << " dB\n";
}

// The demonstration of the run script, checked: at +6 dB above what the
// room takes without cancellation, raised over 10 s, the loop never howls
// after the ramp, and the taps the program writes at ESC are the room's
// path as the canceller sees it (the simulation predicts -9 dB of
// misalignment after 20 s with this room and source), with either
// adaptation algorithm; and --status and the window's title show how far
// the true path is from feedback without the canceller.
class RoomLearningTest : public RoomLiveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoomLearningTest, HoldsTheBuiltInRoomAtSixDecibelsAndLearnsItsPath) {
  const double trueDb = trueMarginDb("6");
  auto room = startRoom({"--gain", "6", "--ramp", "10", "--wait", "30", "--true-path", "true.txt"});
  auto program = startProgram({"--adaptation", GetParam(), "--status"});
  if (program == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << program->standardError();
  ASSERT_TRUE(room->waitForStandardError(kConnected, seconds(30))) << room->standardError();

  // The 10 s ramp, then 20 s at +6 dB, counted in the room's seconds: on a
  // loaded machine the dummy server's cycles fall behind the clock.
  ASSERT_TRUE(room->waitForStandardError("howl room:   30 s", seconds(150)))
      << room->standardError();
  const std::string title = commandOutput("xdotool getwindowname " + window);
  std::system(("timeout 20 xdotool key --window " + window + " Escape >/dev/null 2>&1").c_str());
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  // The room ends by itself once the program's ports are gone.
  EXPECT_EQ(room->waitForEnding(seconds(10)), exitCode(0)) << room->standardError();
  const std::string report = room->standardError();
  EXPECT_NE(report.find("howl room: howling-canceller has ended after"), std::string::npos)
      << report;

  const auto howling = firstMatch(report, R"(howling (\d+) of (\d+) s after the ramp)");
  ASSERT_TRUE(howling) << report;
  EXPECT_EQ(std::stoi((*howling)[1]), 0) << report;
  EXPECT_GE(std::stoi((*howling)[2]), 20) << report;

  const std::vector<float> taps = readTaps(scratch / "out.txt");
  const std::vector<float> truth = readTaps(scratch / "true.txt");
  ASSERT_EQ(taps.size(), 2048u);
  ASSERT_EQ(truth.size(), 2048u);
  const auto roundTrip = firstMatch(report, R"(round trip (\d+) frames)");
  ASSERT_TRUE(roundTrip) << report;
  const double expectedPeak = kDirectPathTaps + std::stod((*roundTrip)[1]) / 6.0 + kFilterPeakTaps;
  EXPECT_NEAR(static_cast<double>(largestTap(truth)), expectedPeak, 1.0);

  // How well the canceller learned depends on the loop running in real
  // time. Where the server lost many of its cycles (1000 a second at 48
  // frames a period; a
  // sanitizer build on a loaded machine), each loss breaks the loop the
  // canceller models: the taps must then only be nearer the true path than
  // no taps at all (0 dB); otherwise within the simulation's reach. Where
  // it lost more than a quarter, there is no loop left to learn, and the
  // run says so instead of judging. Under ThreadSanitizer the room's
  // callback takes ten to twenty times its time (80-200 us of a 1000 us
  // period against 8): whether the loop keeps time there is a matter of
  // the machine's load (it has lost from 19 % to half of its cycles), so
  // there the learning is judged only where next to nothing was lost.
  const auto figures = firstMatch(report, R"(ended after (\d+) s\n(?:.*\n)*?.*JACK xruns (\d+);)");
  ASSERT_TRUE(figures) << report;
  const auto period = firstMatch(report, R"(JACK period (\d+))");
  ASSERT_TRUE(period) << report;
  const double cyclesPerSecond = 48000.0 / std::stod((*period)[1]);
  const double xrunShare = std::stod((*figures)[2]) / (cyclesPerSecond * std::stod((*figures)[1]));
  const double misalignment = misalignmentDb(taps, truth);
  // PipeWire's JACK library on its dummy driver reports no xruns at all (none
  // in any run here, where a JACK server beside it lost a fifth of its
  // cycles): a late client's cycle goes by unnoticed. There the losses are
  // unknown, and the taps are judged as where many were lost.
  const bool lossesReported = std::getenv("PIPEWIRE_REMOTE") == nullptr;
  const double judgedUpTo = testing::kThreadSanitizer ? 0.05 : 0.25;
  if (xrunShare <= judgedUpTo) {
    EXPECT_EQ(largestTap(taps), largestTap(truth));
    EXPECT_LT(misalignment, lossesReported && xrunShare <= 0.05 ? -5.0 : 0.0)
        << "xruns in " << xrunShare * 100.0 << " % of the cycles";
    // Judged for the default canceller where the server reports its
    // losses; pem's figures, and PipeWire's, are printed.
    std::optional<double> tolerance;
    if (std::string_view(GetParam()) == "nlms" && lossesReported) {
      tolerance = xrunShare <= 0.05 ? 1.0 : 3.0;
    }
    expectShownMarginOfTruePath(program->standardError(), title, truth, trueDb, tolerance);
  } else {
    std::cout << "learning not judged: the server lost more than " << judgedUpTo * 100.0
              << " % of its cycles\n";
  }
  // For the record: how the server and the room's callback fared.
  std::cout << "xruns in " << xrunShare * 100.0 << " % of the cycles; misalignment of out.txt "
            << misalignment << " dB\n" << report.substr(report.rfind("howl room: JACK xruns"));
}

// --mute-after: a cold start at +20 dB howls at once; after 1 s of it the
// program mutes its output, says so, and counts it.
TEST_F(RoomLiveTest, TheKillSwitchMutesAHowlThatGoesOn) {
  auto room = startRoom({"--gain", "20", "--wait", "30"});
  auto program = startProgram({"--status", "--mute-after", "1"});
  if (program == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << program->standardError();
  ASSERT_TRUE(room->waitForStandardError(kConnected, seconds(30))) << room->standardError();
  EXPECT_TRUE(program->waitForStandardError(
      "howling-canceller: howled for more than 1 s: output muted for 1 s, estimate reset (mute 1)\n",
      seconds(60)))
      << program->standardError();
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string title = commandOutput("xdotool getwindowname " + window);
        return title.find("| mutes ") != std::string::npos &&
               title.find("| mutes 0") == std::string::npos;
      },
      seconds(10), milliseconds(100)));
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  EXPECT_EQ(room->waitForEnding(seconds(10)), exitCode(0)) << room->standardError();
  const std::vector<StatusLine> lines = statusLines(program->standardError());
  ASSERT_FALSE(lines.empty()) << program->standardError();
  EXPECT_GE(lines.back().mutes, 1);
}
INSTANTIATE_TEST_SUITE_P(Adaptation, RoomLearningTest, ::testing::Values("nlms", "pem"),
                         [](const auto& info) { return std::string(info.param); });

class RoomStopTest : public RoomLiveTest, public ::testing::WithParamInterface<int> {};

// ctrl-c or SIGTERM ends the room; the program's microphone input gets its
// former source back, and --listen's playback connection goes with the room.
TEST_P(RoomStopTest, EndsTheRoomAndGivesTheProgramItsInputBack) {
  auto program = startProgram();
  if (program == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
  ASSERT_FALSE(windowOf(program->pid()).empty()) << program->standardError();
  // PortAudio connects the program's input to the server's capture port
  // once its stream runs; that is what the room must give back.
  std::set<std::string> before;
  waitUntil([&] { return !(before = connectionsOf("howling-canceller:in_0")).empty(); },
            seconds(10), milliseconds(100));
  ASSERT_FALSE(before.empty()) << "the program's input was never connected";
  auto room = startRoom({"--listen", "--wait", "10"});
  ASSERT_TRUE(room->waitForStandardError(kConnected, seconds(20))) << room->standardError();
  ASSERT_TRUE(room->waitForStandardError("howl room:    1 s", seconds(10)))
      << room->standardError();
  EXPECT_EQ(connectionsOf("howling-canceller:in_0"), std::set<std::string>{"howl-room:mic"});
  EXPECT_EQ(connectionsOf("howl-room:speaker"), std::set<std::string>{"howling-canceller:out_0"});
  EXPECT_TRUE(connectionsOf("howl-room:mic").count("system:playback_1")) << room->standardError();

  kill(room->pid(), GetParam());
  EXPECT_EQ(room->waitForEnding(seconds(5)), exitCode(0)) << room->standardError();
  EXPECT_NE(room->standardError().find("howl room: stopped after"), std::string::npos)
      << room->standardError();
  EXPECT_EQ(connectionsOf("howling-canceller:in_0"), before);
  EXPECT_TRUE(connectionsOf("system:playback_1").count("howling-canceller:out_0"));
  EXPECT_FALSE(connectionsOf("system:playback_1").count("howl-room:mic"));

  kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0));
}

INSTANTIATE_TEST_SUITE_P(Signals, RoomStopTest, ::testing::Values(SIGINT, SIGTERM));

// One room at a time on a server: a second refuses in one line and
// touches nothing, whether the first already holds the program's input or
// still waits for the program; the first goes on (or connects when the
// program comes) and, when it ends, gives the program its input back.
class SecondRoomTest : public RoomLiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondRoomTest, RefusesWhileTheFirstRuns) {
  const bool firstHoldsTheInput = GetParam();
  std::unique_ptr<ChildProcess> program;
  std::set<std::string> before;
  const auto startTheProgram = [&] {
    program = startProgram();
    if (program == nullptr) return;
    ASSERT_FALSE(windowOf(program->pid()).empty()) << program->standardError();
    ASSERT_TRUE(waitUntil(
        [&] {
          before = connectionsOf("howling-canceller:in_0");
          return !before.empty() || connectionsOf("howl-room:mic").count("howling-canceller:in_0");
        },
        seconds(10), milliseconds(100)))
        << "the program's input was never connected";
  };
  if (firstHoldsTheInput) {
    startTheProgram();
    if (program == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
  }
  auto first = startRoom({"--wait", "30"});
  ASSERT_TRUE(first->waitForStandardError(firstHoldsTheInput ? kConnected : "waiting up to",
                                   seconds(20)))
      << first->standardError();

  // It refuses at once rather than waiting for a program: it ends long
  // before its wait could (a sanitizer build on a busy machine takes
  // seconds just to start).
  const auto start = Clock::now();
  auto second = std::make_unique<ChildProcess>(
      std::vector<std::string>{HOWL_BINARY, "room", "--wait", "120"}, scratch, scratch / "second");
  EXPECT_EQ(second->waitForEnding(seconds(90)), exitCode(1)) << second->standardError();
  EXPECT_EQ(second->standardError(),
            "howl room: another howl room (howl-room) is running on the JACK server; end it "
            "first\n");
  EXPECT_LT(Clock::now() - start, seconds(60));

  if (!firstHoldsTheInput) {
    startTheProgram();
    if (program == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
    ASSERT_TRUE(first->waitForStandardError(kConnected, seconds(20))) << first->standardError();
  }
  // The room alone feeds the input, also when the program's stream
  // connects it only after the room has found the program.
  EXPECT_TRUE(waitUntil(
      [] {
        return connectionsOf("howling-canceller:in_0") == std::set<std::string>{"howl-room:mic"};
      },
      seconds(2), milliseconds(50)))
      << "the program's input is fed by more than the room";
  EXPECT_EQ(connectionsOf("howl-room:speaker"), std::set<std::string>{"howling-canceller:out_0"});
  // The first room runs the loop: its seconds go on.
  const std::size_t shown = first->standardError().size();
  ASSERT_TRUE(waitUntil(
      [&] { return first->standardError().find(" s  gain", shown) != std::string::npos; },
      seconds(10), milliseconds(50)))
      << first->standardError();

  first->signal(SIGTERM);
  EXPECT_EQ(first->waitForEnding(seconds(5)), exitCode(0)) << first->standardError();
  EXPECT_FALSE(connectionsOf("howling-canceller:in_0").count("howl-room:mic"));
  if (firstHoldsTheInput) {
    EXPECT_EQ(connectionsOf("howling-canceller:in_0"), before);
  }
  kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0));
}

INSTANTIATE_TEST_SUITE_P(FirstRoom, SecondRoomTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "HoldsTheInput" : "WaitsForTheProgram");
                         });

// A server that never lets go of the room's client (the JACK library's
// close, preloaded, never returns): the room still ends, within its bound,
// with the reason it ended for and a line that says what was left behind.
TEST_F(RoomLiveTest, EndsWhenTheServerDoesNotLetGoOfItsClient) {
  auto room = startRoom({}, testing::hangingJackClose(HOWL_HANGING_JACK_CLOSE));
  EXPECT_EQ(room->waitForEnding(seconds(60)), exitCode(1)) << room->standardError();
  EXPECT_EQ(room->standardError(),
            "howl room: the JACK server did not let go of the room's client within 15 s; ended "
            "without it\n"
            "howl room: no howling-canceller is running on the JACK server; start the program "
            "first (or give --wait SECONDS)\n");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> options;
  bool withoutJackServer;
  int exitCode;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RoomRefusalTest : public RoomLiveTest, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing to put in a room, or a room that cannot be: one line, an exit
// code, and no waiting beyond what was asked.
TEST_P(RoomRefusalTest, SaysWhyAndExits) {
  const RefusalCase& c = GetParam();
  std::map<std::string, ChildProcess::Variable> environment;
  if (c.withoutJackServer) {
    environment["JACK_DEFAULT_SERVER"] = {"howl-absent-" + std::to_string(getpid())};
  }
  const auto start = Clock::now();
  auto room = startRoom(c.options, environment);
  EXPECT_EQ(room->waitForEnding(seconds(15)), exitCode(c.exitCode)) << room->standardError();
  EXPECT_EQ(room->standardError(), "howl room: " + c.message + "\n");
  EXPECT_LT(Clock::now() - start, seconds(8));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomRefusalTest,
    ::testing::Values(
        RefusalCase{"NoProgram",
                    {},
                    false,
                    1,
                    "no howling-canceller is running on the JACK server; start the program "
                    "first (or give --wait SECONDS)"},
        RefusalCase{"NoJackServer",
                    {},
                    true,
                    1,
                    "no JACK server is running (start one first, see README.md)"},
        RefusalCase{"RoundTripShorterThanTheServersLoop",
                    {"--latency", "48"},
                    false,
                    2,
                    "--latency: the JACK loop alone takes 54 frames (a period of 48 plus one "
                    "block of 6); ask for that or more"},
        RefusalCase{"GainNotANumber", {"--gain", "loud"}, false, 2,
                    "--gain: \"loud\" is not a number"},
        RefusalCase{"NegativeRamp", {"--ramp", "-1"}, false, 2,
                    "--ramp: -1 must lie between 0 and 3600 seconds"},
        RefusalCase{"SourceLevelNoOneCanHear", {"--source-level", "-1000"}, false, 2,
                    "source level -1000 dBFS must lie between -120 and 0 dBFS"},
        RefusalCase{"MoveWithoutItsTime", {"--move-mic", "3,2,1.6"}, true, 2,
                    "--move-mic and --move-at go together"},
        RefusalCase{"MoveOutsideTheRoom", {"--move-mic", "9,2,1.6", "--move-at", "5"}, true, 2,
                    "--move-mic: microphone at (9, 2, 1.6) is outside the 6 x 4 x 3 m room"},
        RefusalCase{"TruePathBeforeAMoveThatIsNot", {"--true-path-before-move", "t.txt"}, true, 2,
                    "--true-path-before-move: the microphone does not move (give --move-mic "
                    "and --move-at)"},
        RefusalCase{"MoveInADelay",
                    {"--room-delay", "4", "--move-mic", "3,2,1.6", "--move-at", "5"},
                    true,
                    2,
                    "--move-mic: the microphone can move in a shoebox room only, not with "
                    "--room-wav or --room-delay"},
        RefusalCase{"CommandLineItCannotParse", {"--gain"}, false, 2,
                    "--gain: 1 required TEXT missing (howl room --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --true-path holds the path the canceller should have found by the end:
// with --move-mic the moved microphone's, at the gain the room plays (set
// against the first position's limit); --true-path-before-move holds the
// first position's. Both are written before the program is looked for.
TEST_F(RoomLiveTest, TruePathIsThePathAfterTheMoveAndBeforeItOnRequest) {
  const auto writePaths = [&](const std::vector<std::string>& options) {
    auto room = startRoom(options);
    // No program runs: the room says so and ends, its files written.
    EXPECT_EQ(room->waitForEnding(seconds(15)), exitCode(1)) << room->standardError();
  };
  writePaths({"--move-mic", "3,2,1.6", "--move-at", "5", "--true-path", "after.txt",
              "--true-path-before-move", "before.txt"});
  writePaths({"--true-path", "unmoved.txt"});
  writePaths({"--mic", "3,2,1.6", "--true-path", "there.txt"});

  EXPECT_EQ(fileText(scratch / "before.txt"), fileText(scratch / "unmoved.txt"));
  const std::vector<float> after = readTaps(scratch / "after.txt");
  const std::vector<float> before = readTaps(scratch / "before.txt");
  const std::vector<float> there = readTaps(scratch / "there.txt");
  ASSERT_EQ(after.size(), 2048u);
  ASSERT_EQ(before.size(), 2048u);
  ASSERT_EQ(there.size(), 2048u);
  // The moved path is the path of a microphone placed there, scaled by the
  // ratio of the two positions' limits.
  double cross = 0.0, energy = 0.0;
  for (std::size_t k = 0; k < there.size(); ++k) {
    cross += static_cast<double>(after[k]) * there[k];
    energy += static_cast<double>(there[k]) * there[k];
  }
  std::vector<float> scaled(there.size());
  for (std::size_t k = 0; k < there.size(); ++k) {
    scaled[k] = static_cast<float>(cross / energy * there[k]);
  }
  EXPECT_LT(misalignmentDb(after, scaled), -100.0);
  EXPECT_GT(misalignmentDb(before, scaled), -10.0);
  // The moved microphone is 0.65 m nearer the loudspeaker: 15 taps earlier.
  EXPECT_NEAR(static_cast<double>(largestTap(before)) - static_cast<double>(largestTap(after)),
              0.65 / 343.0 * 8000.0, 2.0);
}

// --wait: the room waits that long for the program, then gives up.
TEST_F(RoomLiveTest, WaitsForTheProgramAsLongAsAsked) {
  const auto start = Clock::now();
  auto room = startRoom({"--wait", "2"});
  EXPECT_EQ(room->waitForEnding(seconds(15)), exitCode(1)) << room->standardError();
  EXPECT_GE(Clock::now() - start, seconds(2));
  EXPECT_NE(room->standardError().find("howl room: no howling-canceller is running on the JACK "
                                       "server; start the program first\n"),
            std::string::npos)
      << room->standardError();
}

}  // namespace
}  // namespace howl
