// The live program on a real JACK server (dummy backend) and a real X
// server: started as a process in a scratch directory, driven with xdotool
// and signals, its acoustic loop closed by jack_loop_client.
//
// Needs DISPLAY and JACK_DEFAULT_SERVER (the test script starts both).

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

namespace howl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A child process with stdout and stderr in files of the scratch directory.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& directory, const std::string& name,
        const std::map<std::string, std::string>& environment = {}) {
    stdoutPath_ = directory / (name + ".stdout");
    stderrPath_ = directory / (name + ".stderr");
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(127);
      redirect(stdoutPath_, STDOUT_FILENO);
      redirect(stderrPath_, STDERR_FILENO);
      for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!exitCode_.has_value() && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool running() {
    int status = 0;
    if (exitCode_.has_value()) return false;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // The exit code, or nothing when the process has not ended within `limit`
  // (it is then killed) or ended by a signal.
  std::optional<int> waitForExit(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exitCode_ = -1;
    return std::nullopt;
  }

  std::string standardOutput() const { return readAll(stdoutPath_); }
  std::string standardError() const { return readAll(stderrPath_); }

 private:
  static void redirect(const fs::path& path, int fd) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) dup2(file, fd);
  }
  static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  fs::path stdoutPath_, stderrPath_;
};

// Output of a shell command (xdotool, ImageMagick), trailing newline removed.
std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(("timeout 20 " + command).c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The X window of process `pid`, once it has been mapped.
std::string windowOf(pid_t pid, milliseconds limit = seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const std::string ids =
        commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(milliseconds(100));
  }
  return {};
}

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

// The taps in "out.txt": checks the line form on the way.
struct Dump {
  std::vector<float> taps;
  std::size_t lines = 0;
  bool allCrLf = true;
};

Dump readDump(const fs::path& path) {
  Dump dump;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    ++dump.lines;
    if (line.empty() || line.back() != '\r') dump.allCrLf = false;
    dump.taps.push_back(line.size() > 14 ? std::strtof(line.c_str() + 14, nullptr) : NAN);
  }
  return dump;
}

std::size_t largestTap(const std::vector<float>& taps) {
  return static_cast<std::size_t>(
      std::max_element(taps.begin(), taps.end(),
                       [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
      taps.begin());
}

std::map<std::string, double> keyValues(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream in(text);
  std::string key;
  double value = 0;
  while (in >> key >> value) values[key] = value;
  return values;
}

// An X server resets when its last client disconnects and drops connections
// that arrive meanwhile; a window library then quietly falls back to an
// invisible window. Between the short-lived xdotool runs the program could
// be that last client, so the tests keep one connection of their own open
// (xprop in spy mode, which prints the root's properties once connected).
std::unique_ptr<Child> holdXServer(const fs::path& directory) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto holder = std::make_unique<Child>(std::vector<std::string>{"xprop", "-root", "-spy"},
                                          directory, "xprop");
    for (int wait = 0; wait < 50 && holder->running() && holder->standardOutput().empty(); ++wait) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (holder->running() && !holder->standardOutput().empty()) return holder;
  }
  return nullptr;
}

class LiveProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
      GTEST_SKIP() << "needs an X server (DISPLAY) and a JACK server (JACK_DEFAULT_SERVER)";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch = fs::temp_directory_path() /
              ("howl-live-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    xServerHold = holdXServer(scratch);
    ASSERT_NE(xServerHold, nullptr) << "cannot keep a connection to the X server";
  }
  void TearDown() override {
    if (!HasFailure() && !scratch.empty()) fs::remove_all(scratch);
  }

  std::unique_ptr<Child> startProgram(const std::vector<std::string>& options = {},
                                      const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv{HOWL_LIVE_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<Child>(argv, scratch, "program", environment);
  }

  fs::path scratch;
  std::unique_ptr<Child> xServerHold;
};

// Known acoustic path of the loop client: 240 frames at 48 kHz (5 ms, 40
// taps at 8 kHz), gain 0.5.
constexpr int kPathDelayFrames = 240;
constexpr std::size_t kPathDelayTaps = kPathDelayFrames / 6;
// Where the largest tap lies beyond the loop client's own delay, in 8 kHz
// taps (measured on the dummy backend at 48 frames per period):
//   9 taps = 54 frames of JACK and PortAudio round trip: the loop through
//     the client and the program is cut by one period (48 frames) of the
//     graph's feedback delay, and PortAudio's adaptation of the 48-frame
//     period to 6-frame blocks adds one block (6 frames). jack_iodelay through
//     a PortAudio pass-through stream opened like the program's reads 54.
//   7 taps: the rate converters and the conditioning filters band-limit the
//     path; the identified response peaks (negative) 7 taps after its start.
constexpr std::size_t kLoopExtraTaps = 9 + 7;

TEST_F(LiveProgramTest, IdentifiesTheLoopPathAndEndsOnEsc) {
  auto program = startProgram();
  Child loop({HOWL_LOOP_CLIENT, "--delay-frames", std::to_string(kPathDelayFrames), "--gain",
              "0.5", "--noise", "0.2", "--timeout-seconds", "60"},
             scratch, "loop");
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  EXPECT_EQ(commandOutput("xdotool getwindowname " + window), startupBanner());

  std::this_thread::sleep_for(seconds(8));
  // Grid, labels, hint and traces: the picture uses exactly the system's
  // seven palette colours (0, 4, 7, 8, 10, 14, 15). Each picture is drawn
  // from a cleared window straight onto the visible page, so a screenshot
  // may catch one in the making; a few tries a moment apart see a whole one.
  const std::string allColours = "#000000 #555555 #55FF55 #AA0000 #AAAAAA #FFFF55 #FFFFFF";
  const fs::path screenshot = scratch / "window.png";
  std::string colours;
  for (int attempt = 0; attempt < 10 && colours != allColours; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(milliseconds(150));
    std::system(("timeout 20 import -window " + window + " " + screenshot.string() + " 2>/dev/null").c_str());
    colours = uniqueColours(screenshot);
  }
  EXPECT_EQ(colours, allColours);

  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForExit(seconds(10)), 0) << program->standardError();
  EXPECT_EQ(loop.waitForExit(seconds(10)), 0) << loop.standardError();

  const Dump dump = readDump(scratch / "out.txt");
  EXPECT_EQ(dump.lines, 2048u);
  EXPECT_TRUE(dump.allCrLf);
  ASSERT_EQ(dump.taps.size(), 2048u);
  EXPECT_EQ(largestTap(dump.taps), kPathDelayTaps + kLoopExtraTaps);

  const auto stats = keyValues(loop.standardOutput());
  EXPECT_EQ(stats.at("connected"), 1.0);
  EXPECT_GT(stats.at("cycles"), 1000.0);  // > 1 s of audio through the loop
  EXPECT_GT(stats.at("speaker_rms"), 0.0);
  EXPECT_EQ(stats.at("right_max_abs"), 0.0);  // the right output is silent
}

// The README's order: start the program, then connect it. Eight seconds of
// digital silence first take the canceller's running power far down; the
// loop must then be identified just as when it is there from the start.
TEST_F(LiveProgramTest, IdentifiesTheLoopPathWhenConnectedAfterSilence) {
  auto program = startProgram();
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  std::this_thread::sleep_for(seconds(8));
  Child loop({HOWL_LOOP_CLIENT, "--delay-frames", std::to_string(kPathDelayFrames), "--gain",
              "0.5", "--noise", "0.2", "--timeout-seconds", "60"},
             scratch, "loop");
  std::this_thread::sleep_for(seconds(8));
  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForExit(seconds(10)), 0) << program->standardError();
  EXPECT_EQ(loop.waitForExit(seconds(10)), 0) << loop.standardError();

  const Dump dump = readDump(scratch / "out.txt");
  ASSERT_EQ(dump.taps.size(), 2048u);
  EXPECT_TRUE(std::all_of(dump.taps.begin(), dump.taps.end(),
                          [](float tap) { return std::isfinite(tap); }));
  EXPECT_EQ(largestTap(dump.taps), kPathDelayTaps + kLoopExtraTaps);
  EXPECT_EQ(program->standardError().find("restarted"), std::string::npos)
      << program->standardError();
  EXPECT_EQ(keyValues(loop.standardOutput()).at("connected"), 1.0);
}

// A sample far beyond full scale from another client makes the canceller's
// loop run away: the path restarts, learns the loop again, and the program
// says at exit that it restarted.
TEST_F(LiveProgramTest, RestartsAfterAGlitchLearnsAgainAndSaysSo) {
  auto program = startProgram();
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  Child loop({HOWL_LOOP_CLIENT, "--delay-frames", std::to_string(kPathDelayFrames), "--gain",
              "0.5", "--noise", "0.2", "--glitch", "1e5", "--timeout-seconds", "60"},
             scratch, "loop");
  std::this_thread::sleep_for(seconds(10));
  typeInto(window, "Escape");
  EXPECT_EQ(program->waitForExit(seconds(10)), 0) << program->standardError();
  EXPECT_EQ(loop.waitForExit(seconds(10)), 0) << loop.standardError();
  EXPECT_NE(program->standardError().find(
                "howling-canceller: the signal path was restarted 1 time after non-finite or "
                "runaway values\n"),
            std::string::npos)
      << program->standardError();
  const Dump dump = readDump(scratch / "out.txt");
  ASSERT_EQ(dump.taps.size(), 2048u);
  EXPECT_EQ(largestTap(dump.taps), kPathDelayTaps + kLoopExtraTaps);
}

TEST_F(LiveProgramTest, CtrlCInTheWindowEndsTheProgramWithTheDump) {
  auto program = startProgram();
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty()) << windowsNamedLikeTheBanner() << program->standardError();
  std::this_thread::sleep_for(seconds(2));
  typeInto(window, "ctrl+c");
  EXPECT_EQ(program->waitForExit(seconds(10)), 0) << program->standardError();
  EXPECT_EQ(readDump(scratch / "out.txt").lines, 2048u);
}

class TerminalSignalTest : public LiveProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalSignalTest, EndsTheProgramLikeEsc) {
  auto program = startProgram();
  ASSERT_FALSE(windowOf(program->pid()).empty())
      << windowsNamedLikeTheBanner() << program->standardError();
  std::this_thread::sleep_for(seconds(2));
  kill(program->pid(), GetParam());
  EXPECT_EQ(program->waitForExit(seconds(5)), 0) << program->standardError();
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
  std::map<std::string, std::string> environment;
  if (c.withoutJackServer) {
    environment["JACK_DEFAULT_SERVER"] = "howl-absent-" + std::to_string(getpid());
  }
  const auto start = Clock::now();
  auto program = startProgram(c.options, environment);
  // During the pause the window shows the line, white on black, top left.
  // The program lives about 3 s; its window is looked for only that long.
  const std::string window = windowOf(program->pid(), seconds(3));
  if (!window.empty()) {
    std::this_thread::sleep_for(milliseconds(1500));
    const fs::path screenshot = scratch / "failure.png";
    std::system(("timeout 20 import -window " + window + " -crop 400x8+0+0 " +
                 screenshot.string() + " 2>/dev/null").c_str());
    EXPECT_EQ(uniqueColours(screenshot), "#000000 #FFFFFF");
  } else {
    // The stderr line below is what a user without a window sees; the
    // window's own line is checked whenever the window could be found.
    std::cerr << "note: no window found for this case; " << windowsNamedLikeTheBanner();
  }
  EXPECT_EQ(program->waitForExit(seconds(15)), 0);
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

TEST_F(LiveProgramTest, AKeyInTheWindowCutsTheFailurePauseShort) {
  const auto start = Clock::now();
  auto program = startProgram({"-d99"});
  const std::string window = windowOf(program->pid());
  ASSERT_FALSE(window.empty());
  typeInto(window, "space");
  EXPECT_EQ(program->waitForExit(seconds(15)), 0);
  EXPECT_LT(Clock::now() - start, milliseconds(2900));
  EXPECT_FALSE(fs::exists(scratch / "out.txt"));
}

TEST_F(LiveProgramTest, AnUnwritableDumpIsReportedAndTheExitStaysZero) {
  fs::create_directory(scratch / "out.txt");  // a directory where the file should go
  auto program = startProgram();
  ASSERT_FALSE(windowOf(program->pid()).empty())
      << windowsNamedLikeTheBanner() << program->standardError();
  std::this_thread::sleep_for(seconds(1));
  kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->waitForExit(seconds(5)), 0);
  EXPECT_NE(program->standardError().find("out.txt"), std::string::npos) << program->standardError();
}

}  // namespace
}  // namespace howl
