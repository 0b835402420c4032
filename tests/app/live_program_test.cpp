// The live program on a real JACK server (dummy backend) and a real X
// server: started as a process in a scratch directory, driven with xdotool
// and signals, its acoustic loop closed by jack_loop_client. CTest also runs
// the learning and ending cases on a PipeWire daemon (dummy driver, periods
// of 48 and of 16 frames) through PipeWire's JACK library.
//
// Needs DISPLAY and JACK_DEFAULT_SERVER: CTest runs it on servers of its own
// (tests/support/own_servers.sh).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/host_platform.h"
#include "dsp/engine.h"
#include "dsp/denormals.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_files.h"
#include "tests/support/jack_server.h"
#include "tests/support/shell_commands.h"
#include "tests/support/taps_dump.h"
#include "tests/support/x_server.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::Dump;
using testing::commandOutput;
using testing::connectionsOf;
using testing::exitCode;
using testing::holdXServer;
using testing::readDump;
using testing::waitUntil;
using testing::windowOf;

// The colours of a screenshot as sorted "#RRGGBB" words.
std::string uniqueColours(const fs::path& image) {
  std::istringstream in(commandOutput("convert " + image.string() + " -unique-colors txt:- 2>/dev/null"));
  std::vector<std::string> colours;
  for (std::string word; in >> word;) {
    if (word.size() == 7 && word[0] == '#') colours.push_back(word);
  }
  std::sort(colours.begin(), colours.end());
  std::string text;
  for (const auto& c : colours) text += (text.empty() ? "" : " ") + c;
  return text;
}

// A screenshot of `window` into `image` (removed first, so a failed capture
// leaves none). ImageMagick's import, given the id of a window that no
// longer exists, does not fail: it waits for the user to pick a window with
// the mouse, holding a pointer grab on the X server. So it runs only on a
// window that exists, and is cut short if that window goes in between.
void takeScreenshot(const std::string& window, const fs::path& image, const std::string& options = "") {
  fs::remove(image);
  if (std::system(("timeout 20 xwininfo -id " + window + " >/dev/null 2>&1").c_str()) != 0) return;
  std::system(("timeout 10 import -window " + window + " " + options + " " + image.string() +
               " 2>/dev/null").c_str());
}

// For failure messages: which windows carry the banner, if any.
std::string windowsNamedLikeTheBanner() {
  return "windows named like the banner: [" +
         commandOutput("xdotool search --name 'howling canceller' 2>&1") + "]\n";
}

// Sent to the window itself, so it does not depend on the input focus
// (other tests may open windows on the same X server meanwhile).
void typeInto(const std::string& window, const std::string& keys) {
  std::system(("timeout 20 xdotool key --window " + window + " " + keys + " >/dev/null 2>&1").c_str());
}

std::map<std::string, double> keyValues(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream in(text);
  std::string key;
  double value = 0;
  while (in >> key >> value) values[key] = value;
  return values;
}

using Child = ChildProcess;

// Runs once the program's stream does: the audio library connects its ports
// then.
bool waitUntilStreaming(std::chrono::milliseconds limit = seconds(20)) {
  return waitUntil([] { return !connectionsOf("howling-canceller:out_0").empty(); }, limit);
}

// Known acoustic path of the loop client: 240 frames at 48 kHz (5 ms, 40
// taps at 8 kHz), gain 0.5, under white noise of amplitude 0.2.
constexpr int kPathDelayFrames = 240;
constexpr float kPathGain = 0.5f;
constexpr float kLoopNoise = 0.2f;

class LiveProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
      GTEST_SKIP() << "needs an X server (DISPLAY) and a JACK server (JACK_DEFAULT_SERVER)";
    }
    scratch = fs::temp_directory_path() /
              ("howl-live-" + std::to_string(getpid()) + "-" + testing::currentTestFileName());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    xServerHold = holdXServer(scratch);
    ASSERT_NE(xServerHold, nullptr) << "cannot keep a connection to the X server";
  }
  void TearDown() override {
    if (!HasFailure() && !scratch.empty()) fs::remove_all(scratch);
  }

  std::unique_ptr<Child> startProgram(
      const std::vector<std::string>& options = {},
      const std::map<std::string, Child::Variable>& environment = {}) {
    std::vector<std::string> argv{HOWL_LIVE_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<Child>(argv, scratch, scratch / "program", environment);
  }

  // The loop client on the program, with `options` after the known path.
  std::unique_ptr<Child> startLoop(const std::vector<std::string>& options) {
    std::vector<std::string> argv{HOWL_LOOP_CLIENT, "--delay-frames",
                                  std::to_string(kPathDelayFrames), "--gain",
                                  std::to_string(kPathGain), "--noise", std::to_string(kLoopNoise)};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<Child>(argv, scratch, scratch / "loop");
  }

  fs::path scratch;
  std::unique_ptr<Child> xServerHold;
};

// The round trip JACK and PortAudio add to a loop through a stream opened
// like the program's: one period of the graph's feedback delay (the loop
// through two clients is cut once per cycle) plus PortAudio's adaptation of
// the period to 6-frame blocks. Measured with an impulse through a
// pass-through stream, so it follows whatever period the server runs at.
struct RoundTrip {
  int periodFrames = 0;
  int frames = -1;  // -1: not measured
  std::string details;
};

RoundTrip measureRoundTripNow(const fs::path& directory) {
  Child passthrough({HOWL_PASSTHROUGH, "30"}, directory, directory / "passthrough");
  Child meter({HOWL_LOOP_CLIENT, "--client", "howl-passthrough", "--measure-round-trip",
               "--timeout-seconds", "20"},
              directory, directory / "meter");
  meter.waitForEnding(seconds(30));
  kill(passthrough.pid(), SIGTERM);
  passthrough.waitForEnding(seconds(10));
  RoundTrip trip;
  trip.details = meter.standardOutput() + meter.standardError() + passthrough.standardError();
  const auto values = keyValues(meter.standardOutput());
  if (values.count("period_frames")) trip.periodFrames = static_cast<int>(values.at("period_frames"));
  // Most impulses must agree: a round trip is a fixed property of the
  // graph, and only a cycle the server drops shifts one.
  if (values.count("round_trip_frames") && 2 * values.at("round_trip_agreeing") > values.at("round_trips")) {
    trip.frames = static_cast<int>(values.at("round_trip_frames"));
  }
  return trip;
}

// Measured once per run of the tests (the server and its period stay); a
// failed measurement is tried again by the next test that needs it.
RoundTrip measureRoundTrip(const fs::path& directory) {
  static RoundTrip measured;
  if (measured.frames < 0) measured = measureRoundTripNow(directory);
  return measured;
}

// The cycles of the server's period in `time` of audio: what a test waits
// for, so that a loaded machine that drops cycles gives the program as much
// to learn from as an idle one.
std::string cyclesOf(seconds time, const RoundTrip& trip) {
  return std::to_string(time.count() * 48000 / std::max(trip.periodFrames, 1));
}

// Learning the loop: the largest tap is in place after this much audio.
constexpr seconds kLearning{8};

struct Tap {
  std::size_t index = 0;
  float value = 0.0f;
};

Tap largestTapOf(const float* taps, std::size_t count) {
  Tap largest;
  for (std::size_t k = 0; k < count; ++k) {
    if (std::fabs(taps[k]) > std::fabs(largest.value)) largest = {k, taps[k]};
  }
  return largest;
}

// The program's own signal path (block for block, with flush-to-zero as in
// its callback) closed through the same acoustic loop as the live test: the
// microphone hears the loop client's noise plus the gain times its own
// output from `loopFrames` ago. Where the identified path peaks then
// follows from the program's filters alone.
Tap simulatedLargestTap(int loopFrames, int blocks) {
  const ScopedFlushDenormals flush;
  auto engine = std::make_unique<Engine>();
  std::vector<float> speaker(static_cast<std::size_t>(loopFrames) + kFramesPerBlock, 0.0f);
  std::uint32_t noise = 0x12345678u;  // the loop client's generator
  std::size_t t = 0;  // frames so far; speaker[t % size] is the frame loopFrames ago
  StereoFrame in[kFramesPerBlock];
  StereoFrame out[kFramesPerBlock];
  for (int block = 0; block < blocks; ++block) {
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const float white = static_cast<float>(noise) * (2.0f / 4294967296.0f) - 1.0f;
      in[i] = {kLoopNoise * white + kPathGain * speaker[(t + i) % speaker.size()], 0.0f};
    }
    engine->processBlock(in, out);
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      speaker[(t + i + static_cast<std::size_t>(loopFrames)) % speaker.size()] = out[i].left;
    }
    t += kFramesPerBlock;
  }
  return largestTapOf(engine->taps().data(), kSnapshotTaps);
}

TEST_F(LiveProgramTest, IdentifiesTheLoopPathAndEndsOnEsc) {
  const RoundTrip trip = measureRoundTrip(scratch);
  ASSERT_GE(trip.frames, 0) << trip.details;
  // Sanity: a loop through the graph is at least one period long.
  EXPECT_GE(trip.frames, trip.periodFrames) << trip.details;
  std::cout << "JACK period " << trip.periodFrames << " frames, round trip " << trip.frames
            << " frames\n";

  auto program = startProgram();
  auto loop = startLoop({"--announce-cycles", cyclesOf(kLearning, trip), "--timeout-seconds", "120"});
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  // The banner until the first picture, the state from then on.
  const std::string title = commandOutput("xdotool getwindowname " + window);
  EXPECT_TRUE(title == startupBanner() || title.rfind("learning | ", 0) == 0)
      << title;

  ASSERT_TRUE(loop->waitForStandardOutput("cycles_reached", seconds(90)))
      << loop->standardError() << program->standardError();
  // Grid, labels, hint and traces: the picture uses exactly the system's
  // seven palette colours (0, 4, 7, 8, 10, 14, 15). Each picture is drawn
  // from a cleared window straight onto the visible page, so a screenshot
  // may catch one in the making; a few tries a moment apart see a whole one.
  const std::string allColours = "#000000 #555555 #55FF55 #AA0000 #AAAAAA #FFFF55 #FFFFFF";
  const fs::path screenshot = scratch / "window.png";
  std::string colours;
  for (int attempt = 0; attempt < 10 && colours != allColours; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(milliseconds(150));
    takeScreenshot(window, screenshot);
    colours = uniqueColours(screenshot);
  }
  EXPECT_EQ(colours, allColours);

  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  EXPECT_EQ(loop->waitForEnding(seconds(10)), exitCode(0)) << loop->standardError();
  // Built with RealtimeSanitizer, the program reports any blocking call its
  // audio callback makes, from the stream's start to its stop.
  EXPECT_EQ(program->standardError().find("RealtimeSanitizer"), std::string::npos)
      << program->standardError();

  const Dump dump = readDump(scratch / "out.txt");
  EXPECT_EQ(dump.lines, 2048u);
  EXPECT_TRUE(dump.allCrLf);
  ASSERT_EQ(dump.taps.size(), 2048u);

  const auto stats = keyValues(loop->standardOutput());
  // The loop the program sat in: the client's delay plus the round trip,
  // identified for as many blocks as the program ran with it.
  const int loopFrames = kPathDelayFrames + trip.frames;
  const int blocks = static_cast<int>(stats.at("cycles")) * trip.periodFrames /
                     static_cast<int>(kFramesPerBlock);
  const Tap expected = simulatedLargestTap(loopFrames, blocks);
  const Tap found = largestTapOf(dump.taps.data(), dump.taps.size());
  std::cout << "loop of " << loopFrames << " frames: largest tap " << found.index << " = "
            << found.value << ", simulated " << expected.index << " = " << expected.value << "\n";
  EXPECT_EQ(found.index, expected.index);
  EXPECT_EQ(std::signbit(found.value), std::signbit(expected.value));
  // The simulation learns for as many blocks as the loop client counted
  // cycles. On a loaded machine the server drops cycles, during which the
  // program learns nothing and the loop is broken, so the program may be
  // behind the simulation (the largest tap takes about 10 s to settle), not
  // ahead of it. A wrong gain in the path (a factor of 2 anywhere) falls
  // outside.
  EXPECT_GE(std::fabs(found.value), 0.5f * std::fabs(expected.value));
  EXPECT_LE(std::fabs(found.value), 1.2f * std::fabs(expected.value));

  // For the record: the frames a second the server's graph kept against
  // its 48000.
  std::cout << "graph kept " << stats.at("cycles") * trip.periodFrames / stats.at("seconds")
            << " frames a second of 48000 (" << stats.at("cycles") << " cycles of "
            << trip.periodFrames << " frames in " << stats.at("seconds") << " s)\n";
  EXPECT_EQ(stats.at("connected"), 1.0);
  EXPECT_GT(stats.at("cycles"), 1000.0);  // > 1 s of audio through the loop
  EXPECT_GT(stats.at("speaker_rms"), 0.0);
  EXPECT_EQ(stats.at("right_max_abs"), 0.0);  // the right output is silent
}

// The README's order: start the program, then connect it. Eight seconds of
// digital silence (counted in the server's cycles) first take the
// canceller's running power far down; the loop must then be identified
// just as when it is there from the start.
TEST_F(LiveProgramTest, IdentifiesTheLoopPathWhenConnectedAfterSilence) {
  const RoundTrip trip = measureRoundTrip(scratch);
  ASSERT_GE(trip.frames, 0) << trip.details;
  auto program = startProgram();
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  auto loop = startLoop({"--silence-cycles", cyclesOf(seconds(8), trip), "--announce-cycles",
                         cyclesOf(kLearning, trip), "--timeout-seconds", "120"});
  ASSERT_TRUE(loop->waitForStandardOutput("cycles_reached", seconds(90)))
      << loop->standardError() << program->standardError();
  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  EXPECT_EQ(loop->waitForEnding(seconds(10)), exitCode(0)) << loop->standardError();

  const Dump dump = readDump(scratch / "out.txt");
  ASSERT_EQ(dump.taps.size(), 2048u);
  EXPECT_TRUE(std::all_of(dump.taps.begin(), dump.taps.end(),
                          [](float tap) { return std::isfinite(tap); }));
  const auto stats = keyValues(loop->standardOutput());
  const Tap expected = simulatedLargestTap(
      kPathDelayFrames + trip.frames,
      static_cast<int>(stats.at("cycles")) * trip.periodFrames / static_cast<int>(kFramesPerBlock));
  const Tap found = largestTapOf(dump.taps.data(), dump.taps.size());
  EXPECT_EQ(found.index, expected.index);
  EXPECT_EQ(std::signbit(found.value), std::signbit(expected.value));
  EXPECT_EQ(program->standardError().find("restarted"), std::string::npos)
      << program->standardError();
  EXPECT_EQ(stats.at("connected"), 1.0);
}

// A sample far beyond full scale from another client makes the canceller's
// loop run away: the path restarts, learns the loop again, and the program
// says at exit how often it restarted. The loop client repeats the glitch on
// a few cycles (one dropped by a loaded server must not swallow it), so the
// program restarts once for each that reached it.
TEST_F(LiveProgramTest, RestartsAfterAGlitchLearnsAgainAndSaysSo) {
  const RoundTrip trip = measureRoundTrip(scratch);
  ASSERT_GE(trip.frames, 0) << trip.details;
  auto program = startProgram();
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  // Learning the loop again: the cycles count from the last glitch.
  auto loop = startLoop({"--glitch", "1e5", "--announce-cycles", cyclesOf(kLearning, trip),
                         "--timeout-seconds", "150"});
  ASSERT_TRUE(loop->waitForStandardOutput("glitch_sent 1", seconds(40))) << loop->standardError();
  ASSERT_TRUE(loop->waitForStandardOutput("cycles_reached", seconds(90)))
      << loop->standardError() << program->standardError();
  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  EXPECT_EQ(loop->waitForEnding(seconds(10)), exitCode(0)) << loop->standardError();

  const auto stats = keyValues(loop->standardOutput());
  const std::string said = "howling-canceller: the signal path was restarted ";
  const std::string text = program->standardError();
  const auto at = text.find(said);
  ASSERT_NE(at, std::string::npos) << text;
  const int restarts = std::atoi(text.c_str() + at + said.size());
  EXPECT_GE(restarts, 1) << text;
  EXPECT_LE(restarts, static_cast<int>(stats.at("glitches"))) << text;
  EXPECT_NE(text.find(" after non-finite or runaway values\n", at), std::string::npos) << text;

  const Dump dump = readDump(scratch / "out.txt");
  ASSERT_EQ(dump.taps.size(), 2048u);
  const Tap expected = simulatedLargestTap(
      kPathDelayFrames + trip.frames,
      static_cast<int>(stats.at("cycles_after_glitch")) * trip.periodFrames /
          static_cast<int>(kFramesPerBlock));
  const Tap found = largestTapOf(dump.taps.data(), dump.taps.size());
  EXPECT_EQ(found.index, expected.index);
  EXPECT_EQ(std::signbit(found.value), std::signbit(expected.value));
}

TEST_F(LiveProgramTest, CtrlCInTheWindowEndsTheProgramWithTheDump) {
  auto program = startProgram();
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  ASSERT_TRUE(waitUntilStreaming()) << program->standardError();
  typeInto(window, "ctrl+c");
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  EXPECT_EQ(readDump(scratch / "out.txt").lines, 2048u);
}

// A saved room: started with --taps-in and no sound, the program neither
// learns nor forgets, so ESC writes back the taps it was given.
TEST_F(LiveProgramTest, StartsFromSavedTapsAndWritesThemBack) {
  std::string saved;
  std::vector<float> given(2048);
  for (std::size_t k = 0; k < given.size(); ++k) {
    given[k] = (k % 2 == 0 ? 0.6f : -0.3f) / static_cast<float>(k + 1);
    char line[64];
    std::snprintf(line, sizeof line, " %-13zu%.7g\r\n", k, static_cast<double>(given[k]));
    saved += line;
  }
  std::ofstream(scratch / "room-dir.txt", std::ios::binary) << saved;  // "-d" in the name
  auto program = startProgram({"--taps-in", "room-dir.txt"});
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  const Dump dump = readDump(scratch / "out.txt");
  ASSERT_EQ(dump.lines, 2048u);
  for (std::size_t k = 0; k < given.size(); ++k) {
    EXPECT_NEAR(dump.taps[k], given[k], 5e-7f * std::abs(given[k])) << "tap " << k;
  }
}

// How many times `text` is in the program's stderr so far.
std::size_t countInStandardError(Child& program, const std::string& text) {
  const std::string all = program.standardError();
  std::size_t count = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// A key in the window, then the wait for the line that says it was done.
bool pressAndWaitFor(Child& program, const std::string& window, const std::string& key,
                     const std::string& line) {
  const std::size_t before = countInStandardError(program, line);
  typeInto(window, key);
  return waitUntil([&] { return countInStandardError(program, line) > before; }, seconds(10),
                   milliseconds(20));
}

bool sameTaps(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::abs(a[k] - b[k]) > 5e-7f * std::abs(b[k])) return false;
  }
  return true;
}

// Lock, learn, save and reset while the loop client feeds the program its
// noise through a known path: locked, S writes the same taps each time;
// learning, they move; R brings back the saved taps.
TEST_F(LiveProgramTest, LocksLearnsSavesAndResetsByKey) {
  std::string text;
  std::vector<float> given(2048, 0.0f);
  given[10] = 0.125f;
  for (std::size_t k = 0; k < given.size(); ++k) {
    char line[64];
    std::snprintf(line, sizeof line, " %-13zu%.7g\r\n", k, static_cast<double>(given[k]));
    text += line;
  }
  std::ofstream(scratch / "saved.txt", std::ios::binary) << text;
  auto program = startProgram({"--taps-in", "saved.txt", "--locked"});
  Child loop({HOWL_LOOP_CLIENT, "--delay-frames", std::to_string(kPathDelayFrames), "--gain",
              std::to_string(kPathGain), "--noise", std::to_string(kLoopNoise),
              "--timeout-seconds", "120"},
             scratch, "loop");
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  const std::string saved = "howling-canceller: taps written to out.txt";
  ASSERT_TRUE(pressAndWaitFor(*program, window, "s", saved)) << program->standardError();
  EXPECT_TRUE(sameTaps(readDump(scratch / "out.txt").taps, given)) << "locked from the start";

  ASSERT_TRUE(pressAndWaitFor(*program, window, "l", "howling-canceller: learning"));
  bool moved = false;
  for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
    ASSERT_TRUE(pressAndWaitFor(*program, window, "S", saved));
    moved = !sameTaps(readDump(scratch / "out.txt").taps, given);
  }
  EXPECT_TRUE(moved) << "learning, the taps never left the saved ones";

  ASSERT_TRUE(pressAndWaitFor(*program, window, "L", "howling-canceller: locked (taps held)"));
  ASSERT_TRUE(pressAndWaitFor(*program, window, "s", saved));
  const std::vector<float> lockedTaps = readDump(scratch / "out.txt").taps;
  ASSERT_TRUE(pressAndWaitFor(*program, window, "s", saved));
  EXPECT_TRUE(sameTaps(readDump(scratch / "out.txt").taps, lockedTaps)) << "locked, yet moved";

  ASSERT_TRUE(pressAndWaitFor(*program, window, "r",
                              "howling-canceller: estimate reset to the saved taps"));
  ASSERT_TRUE(pressAndWaitFor(*program, window, "s", saved));
  EXPECT_TRUE(sameTaps(readDump(scratch / "out.txt").taps, given)) << "reset, locked";

  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForEnding(seconds(10)), exitCode(0)) << program->standardError();
  EXPECT_TRUE(sameTaps(readDump(scratch / "out.txt").taps, given));
  EXPECT_EQ(program->standardError().find("RealtimeSanitizer"), std::string::npos)
      << program->standardError();
}

class TerminalSignalTest : public LiveProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalSignalTest, EndsTheProgramLikeEsc) {
  auto program = startProgram();
  ASSERT_FALSE(windowOf(program->pid()).empty())
      << windowsNamedLikeTheBanner() << program->standardError();
  ASSERT_TRUE(waitUntilStreaming()) << program->standardError();
  kill(program->pid(), GetParam());
  EXPECT_EQ(program->waitForEnding(seconds(5)), exitCode(0)) << program->standardError();
  const Dump dump = readDump(scratch / "out.txt");
  EXPECT_EQ(dump.lines, 2048u);
  EXPECT_TRUE(dump.allCrLf);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignalTest, ::testing::Values(SIGINT, SIGTERM));

struct FailureCase {
  const char* name;
  std::vector<std::string> options;
  bool withoutJackServer;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SetupFailureTest : public LiveProgramTest, public ::testing::WithParamInterface<FailureCase> {};

// The "!!! " line on stderr (and in the window), the 3 s pause, exit code 0,
// and no "out.txt".
TEST_P(SetupFailureTest, ShowsTheMessagePausesAndExitsWithoutDump) {
  const FailureCase& c = GetParam();
  std::map<std::string, Child::Variable> environment;
  if (c.withoutJackServer) {
    environment["JACK_DEFAULT_SERVER"] = {"howl-absent-" + std::to_string(getpid())};
  }
  const auto start = Clock::now();
  auto program = startProgram(c.options, environment);
  // During the pause the window shows the line, white on black, top left.
  // The program lives about 3 s; its window is looked for only that long.
  // The line goes to the window before stderr, so once stderr has it the
  // pause has begun and the window shows it (a few tries allow for the
  // frame in which it is drawn).
  const std::string window = windowOf(program->pid(), seconds(3));
  if (!window.empty()) {
    ASSERT_TRUE(program->waitForStandardError(c.message + "\n", seconds(20)))
        << program->standardError();
    const fs::path screenshot = scratch / "failure.png";
    std::string colours;
    for (int attempt = 0; attempt < 10 && colours != "#000000 #FFFFFF"; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(milliseconds(50));
      takeScreenshot(window, screenshot, "-crop 400x8+0+0");
      colours = uniqueColours(screenshot);
    }
    EXPECT_EQ(colours, "#000000 #FFFFFF");
  } else {
    // The stderr line below is what a user without a window sees; the
    // window's own line is checked whenever the window could be found.
    std::cerr << "note: no window found for this case; " << windowsNamedLikeTheBanner();
  }
  EXPECT_EQ(program->waitForEnding(seconds(15)), exitCode(0));
  const auto elapsed = Clock::now() - start;
  EXPECT_NE(program->standardError().find(c.message + "\n"), std::string::npos)
      << program->standardError();
  EXPECT_GE(elapsed, milliseconds(2900));
  EXPECT_FALSE(fs::exists(scratch / "out.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SetupFailureTest,
    ::testing::Values(FailureCase{"NoJackServer", {}, true, std::string(kNoDeviceMessage)},
                      FailureCase{"NoSuchDevice", {"-d99"}, false, "!!! PortAudio stream setting error"},
                      FailureCase{"MinusOneIsNoDevice", {"-d-1"}, false,
                                  "!!! PortAudio stream setting error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pause begins when the failure line is written: measured from there,
// not from the program's start (which, under a sanitizer on a busy machine,
// may itself take seconds), a key that got through ends the program well
// before the 3 s that a lost key would leave.
TEST_F(LiveProgramTest, AKeyInTheWindowCutsTheFailurePauseShort) {
  auto program = startProgram({"-d99"});
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  ASSERT_TRUE(program->waitForStandardError("!!! ", seconds(20))) << program->standardError();
  const auto pauseStart = Clock::now();
  typeInto(window, "space");
  EXPECT_EQ(program->waitForEnding(seconds(15)), exitCode(0));
  EXPECT_LT(Clock::now() - pauseStart, milliseconds(2500));
  EXPECT_FALSE(fs::exists(scratch / "out.txt"));
}

// A dump that cannot be written is a lost result: exit code 1, not 0.
TEST_F(LiveProgramTest, AnUnwritableDumpIsReportedWithExitCodeOne) {
  fs::create_directory(scratch / "out.txt");  // a directory where the file should go
  auto program = startProgram();
  ASSERT_FALSE(windowOf(program->pid()).empty())
      << windowsNamedLikeTheBanner() << program->standardError();
  ASSERT_TRUE(waitUntilStreaming()) << program->standardError();
  kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->waitForEnding(seconds(5)), exitCode(1));
  EXPECT_NE(program->standardError().find("howling-canceller: cannot create \"out.txt\": Is a directory"),
            std::string::npos)
      << program->standardError();
}

}  // namespace
}  // namespace howl
