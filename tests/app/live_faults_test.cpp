// The live program against the faults a real desktop has: its JACK server
// stops (killed or terminated) while it runs, its X server goes away, the
// terminal closes or stderr is a closed pipe, the disk is full at exit, the
// server runs at another rate, there is no server at all. Every case runs
// its own JACK server (dummy backend) and, where it needs one, its own Xvfb,
// so the test can kill them; each checks the exit, the message, the time it
// took and "out.txt".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fault_files.h"
#include "tests/support/hanging_jack_close.h"
#include "tests/support/jack_server.h"
#include "tests/support/shell_commands.h"
#include "tests/support/taps_dump.h"
#include "tests/support/x_server.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Dump;
using testing::Ending;
using testing::JackServer;
using testing::ScratchFolder;
using testing::XServer;
using testing::readDump;
using testing::commandOutput;
using testing::exitCode;
using testing::waitUntil;
using testing::readBytes;
using testing::writeBytes;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class LiveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"jackd", "jack_wait", "jack_lsp", "Xvfb", "xdotool"}) {
      if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "needs " << tool;
      }
    }
  }

  // The program in the scratch folder on `jack` (none: a server that is not
  // there) and `display` (empty: none).
  std::unique_ptr<ChildProcess> startProgram(const std::vector<std::string>& options,
                                             const std::string& jackServer,
                                             const std::string& display,
                                             const fs::path& workFolder = {}) {
    std::vector<std::string> argv{HOWL_LIVE_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    std::map<std::string, ChildProcess::Variable> environment{
        {"JACK_DEFAULT_SERVER", {jackServer}},
        {"JACK_NO_START_SERVER", {"1"}},
        {"JACK_NO_AUDIO_RESERVATION", {"1"}},
        {"DISPLAY", {display, display.empty()}},
        {"WAYLAND_DISPLAY", {"", true}},
        {"SDL_VIDEODRIVER", {"", true}},
    };
    return std::make_unique<ChildProcess>(argv, workFolder.empty() ? folder.path() : workFolder,
                                          folder / "program", environment);
  }

  // Started and running: its stream runs (the audio library connects the
  // program's ports once it does; the stop handlers are in place before).
  static void waitUntilRunning(ChildProcess& program, const JackServer& jack) {
    ASSERT_TRUE(waitUntil([&] { return jack.clientConnected("howling-canceller:out_0"); },
                          seconds(20)))
        << program.standardError();
    ASSERT_TRUE(program.running()) << program.standardError();
  }

  void expectFullDump() const {
    const Dump dump = readDump(folder / "out.txt");
    EXPECT_EQ(dump.lines, 2048u);
    EXPECT_TRUE(dump.allCrLf);
  }

  ScratchFolder folder{"howl_live_faults"};
};

// The program running with its window, on a JACK server and an X server of
// its own.
class LiveOnOwnServers : public LiveFaults {
 protected:
  void startWithWindow() {
    jack.emplace(folder.path(), 48000);
    ASSERT_TRUE(jack->up());
    x.emplace(folder.path());
    ASSERT_FALSE(x->display().empty());
    program = startProgram({}, jack->name(), x->display());
    waitUntilRunning(*program, *jack);
    window = x->windowOf(program->pid(), seconds(10));
    ASSERT_FALSE(window.empty()) << program->standardError();
  }

  // Destroyed in reverse: the program before its servers.
  std::optional<JackServer> jack;
  std::optional<XServer> x;
  std::unique_ptr<ChildProcess> program;
  std::string window;
};

// --- The audio server stops while the program runs --------------------------

enum class Then { kNothing, kEscape, kCtrlC, kTerminate, kKeyDuringPause };

struct ServerLossCase {
  const char* name;
  int serverSignal;   // how the JACK server is stopped
  Then then;          // what the user does next
  seconds limit;      // from the server's end to the program's
  bool message;  // the "!!! " line is certain
};

void PrintTo(const ServerLossCase& c, std::ostream* out) { *out << c.name; }

class AudioServerLoss : public LiveOnOwnServers,
                        public ::testing::WithParamInterface<ServerLossCase> {};

// Nothing hangs: the "!!! " line when the program notices it by itself, the
// dump, exit code 0; ESC, ctrl-c and SIGTERM still end it at once.
TEST_P(AudioServerLoss, EndsWithTheDumpAndNeverHangs) {
  const ServerLossCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startWithWindow());

  const auto lost = Clock::now();
  jack->signal(c.serverSignal);
  switch (c.then) {
    case Then::kNothing:
      break;
    case Then::kEscape:
      x->typeInto(window, "Escape");
      break;
    case Then::kCtrlC:
      program->signal(SIGINT);
      break;
    case Then::kTerminate:
      program->signal(SIGTERM);
      break;
    case Then::kKeyDuringPause:
      ASSERT_TRUE(waitUntil([&] { return contains(program->standardError(), "!!! "); },
                            seconds(10)))
          << program->standardError();
      std::this_thread::sleep_for(milliseconds(300));
      ASSERT_TRUE(program->running()) << "the message's pause was skipped";
      x->typeInto(window, "space");
      break;
  }
  const Ending ending = program->waitForEnding(c.limit);
  const auto took = Clock::now() - lost;
  const std::string errors = program->standardError();
  EXPECT_EQ(ending, exitCode(0)) << errors;
  std::cerr << "note: " << c.name << " ended "
            << std::chrono::duration_cast<milliseconds>(took).count()
            << " ms after the server stopped\n";
  if (c.message) {
    EXPECT_TRUE(contains(errors, "!!! audio stream stopped (the audio server or the device is gone)\n"))
        << errors;
  }
  expectFullDump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioServerLoss,
    ::testing::Values(
        // Detection (2 s without blocks, checked once a second), the dump,
        // the stream's shutdown (0.5 s at most), then the 3 s pause.
        ServerLossCase{"ServerKilled", SIGKILL, Then::kNothing, seconds(12), true},
        ServerLossCase{"ServerTerminated", SIGTERM, Then::kNothing, seconds(12), true},
        ServerLossCase{"ServerKilledThenKeyDuringThePause", SIGKILL, Then::kKeyDuringPause,
                       seconds(12), true},
        // The user does not wait for the program to notice: the program
        // finds the stream dead at its end and leaves it alone.
        ServerLossCase{"ServerKilledThenEsc", SIGKILL, Then::kEscape, seconds(4), true},
        ServerLossCase{"ServerKilledThenCtrlC", SIGKILL, Then::kCtrlC, seconds(2), true},
        ServerLossCase{"ServerKilledThenSigterm", SIGKILL, Then::kTerminate, seconds(2), true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The X server goes away while the program runs ---------------------------

struct DisplayLossCase {
  const char* name;
  int xSignal;
  int stopSignal;
};

void PrintTo(const DisplayLossCase& c, std::ostream* out) { *out << c.name; }

class DisplayLoss : public LiveOnOwnServers,
                    public ::testing::WithParamInterface<DisplayLossCase> {};

TEST_P(DisplayLoss, GoesOnWithoutTheWindowAndEndsAsUsual) {
  const DisplayLossCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startWithWindow());

  x->signal(c.xSignal);
  ASSERT_TRUE(waitUntil([&] { return contains(program->standardError(), "window lost"); },
                        seconds(10)))
      << program->standardError();
  EXPECT_TRUE(contains(program->standardError(),
                       "howling-canceller: window lost: display connection lost (X server " +
                           x->display() + " gone); going on without it"))
      << program->standardError();
  std::this_thread::sleep_for(seconds(2));
  ASSERT_TRUE(program->running()) << program->standardError();
  EXPECT_TRUE(jack->hasClientPorts("howling-canceller"));

  program->signal(c.stopSignal);
  EXPECT_EQ(program->waitForEnding(seconds(3)), exitCode(0)) << program->standardError();
  expectFullDump();
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayLoss,
                         ::testing::Values(DisplayLossCase{"XServerKilledThenCtrlC", SIGKILL, SIGINT},
                                           DisplayLossCase{"XServerTerminatedThenSigterm", SIGTERM,
                                                           SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The terminal -----------------------------------------------------------

// The terminal closes (SIGHUP): the program ends as on SIGTERM.
TEST_F(LiveFaults, HangUpEndsItWithTheDump) {
  JackServer jack(folder.path(), 48000);
  ASSERT_TRUE(jack.up());
  auto program = startProgram({}, jack.name(), "");
  waitUntilRunning(*program, jack);
  program->signal(SIGHUP);
  EXPECT_EQ(program->waitForEnding(seconds(3)), exitCode(0)) << program->standardError();
  expectFullDump();
}

// stderr is a pipe whose reader is gone: the program's first line (no
// window) meets the closed pipe, and the program goes on regardless.
TEST_F(LiveFaults, ClosedPipeOnStderrIsIgnored) {
  JackServer jack(folder.path(), 48000);
  ASSERT_TRUE(jack.up());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    if (chdir(folder.path().c_str()) != 0) _exit(127);
    setenv("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(HOWL_LIVE_PROGRAM, HOWL_LIVE_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  close(ends[1]);
  // Its stream runs once its ports are connected, well after that line.
  ASSERT_TRUE(waitUntil([&] { return jack.clientConnected("howling-canceller:out_0"); },
                        seconds(20)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended with status " << status;
  kill(child, SIGTERM);
  ASSERT_TRUE(waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, seconds(3)));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  expectFullDump();
}

// --- The disk is full at exit -----------------------------------------------

// A dump that cannot be written is a lost result: the reason on stderr,
// the previous "out.txt" kept, nothing beside it, and exit code 1.
struct LostDumpCase {
  const char* name;
  bool readOnly;  // else full
  const char* message;
};

void PrintTo(const LostDumpCase& c, std::ostream* out) { *out << c.name; }

class LostDump : public LiveFaults, public ::testing::WithParamInterface<LostDumpCase> {};

TEST_P(LostDump, KeepsThePreviousDumpAndEndsWithExitCodeOne) {
  const LostDumpCase& c = GetParam();
  testing::SmallTmpfs disk(folder / "disk", 128 * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.reason();
  }
  const std::string previous(40000, 'p');
  writeBytes(folder / "disk" / "out.txt", previous);
  std::set<std::string> namesAfter{"out.txt"};
  if (c.readOnly) {
    ASSERT_EQ(mount("tmpfs", (folder / "disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
  } else {
    disk.fillLeaving(8 * 1024);
    namesAfter.insert("filler");
  }
  JackServer jack(folder.path(), 48000);
  ASSERT_TRUE(jack.up());
  auto program = startProgram({}, jack.name(), "", folder / "disk");
  waitUntilRunning(*program, jack);
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForEnding(seconds(3)), exitCode(1)) << program->standardError();
  EXPECT_TRUE(contains(program->standardError(), c.message)) << program->standardError();
  EXPECT_EQ(readBytes(folder / "disk" / "out.txt"), previous);
  EXPECT_EQ(ScratchFolder::namesIn(folder / "disk"), namesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostDump,
    ::testing::Values(
        LostDumpCase{"FullDisk", false,
                     "howling-canceller: cannot write \"out.txt\": No space left on device\n"},
        LostDumpCase{"ReadOnlyFolder", true,
                     "howling-canceller: cannot create \"out.txt\": Read-only file system\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The run script ---------------------------------------------------------

// The process whose parent is `parent`, or 0.
pid_t childOf(pid_t parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readBytes(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parentOfEntry = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parentOfEntry) == 1 &&
        parentOfEntry == parent) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

// scripts/run.sh as a user runs it, from a folder of their own, with a
// JACK server up: the program runs in that folder, so out.txt is written
// there (never in the repository), and the script says what became of it,
// ending with the program's exit code. The script runs from a copy of the
// repository whose build is this build's programs and whose installing and
// building do nothing.
struct RunScriptCase {
  const char* name;
  bool readOnlyFolder;
  int exitCode;
  const char* lastLine;  // "@" stands for the user's folder
};

void PrintTo(const RunScriptCase& c, std::ostream* out) { *out << c.name; }

class RunScript : public LiveFaults, public ::testing::WithParamInterface<RunScriptCase> {};

TEST_P(RunScript, LeavesOutTxtWhereTheUserIsAndSaysWhatHappened) {
  const RunScriptCase& c = GetParam();
  const fs::path repository = folder / "repository";
  const fs::path user = folder / "user";
  fs::create_directories(repository / "scripts");
  fs::create_directories(repository / "build" / "release" / "app");
  fs::create_directories(repository / "build" / "release" / "tools");
  fs::create_directories(folder / "bin");
  for (const char* script : {"run.sh", "services.sh"}) {
    fs::copy_file(fs::path(HOWL_SOURCE_DIR) / "scripts" / script, repository / "scripts" / script);
  }
  for (const fs::path& stub : {repository / "scripts" / "install-deps.sh", folder / "bin" / "cmake"}) {
    writeBytes(stub, "#!/bin/sh\nexit 0\n");
    fs::permissions(stub, fs::perms(0755));
  }
  fs::create_symlink(HOWL_LIVE_PROGRAM, repository / "build" / "release" / "app" / "howling-canceller");
  fs::create_symlink(HOWL_BINARY, repository / "build" / "release" / "tools" / "howl");
  std::optional<testing::SmallTmpfs> readOnly;
  if (c.readOnlyFolder) {
    readOnly.emplace(user, 64 * 1024);
    if (!readOnly->mounted()) GTEST_SKIP() << readOnly->reason();
    ASSERT_EQ(mount("tmpfs", user.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  } else {
    fs::create_directories(user);
  }

  JackServer jack(folder.path(), 48000);
  ASSERT_TRUE(jack.up());
  const char* path = std::getenv("PATH");
  ChildProcess script({"bash", (repository / "scripts" / "run.sh").string()}, user,
                      folder.path().string() + "-run",
                      {{"JACK_DEFAULT_SERVER", {jack.name()}},
                       {"JACK_NO_START_SERVER", {"1"}},
                       {"JACK_NO_AUDIO_RESERVATION", {"1"}},
                       {"PATH", {(folder / "bin").string() + ":" + (path ? path : "")}},
                       {"DISPLAY", {"", true}},
                       {"WAYLAND_DISPLAY", {"", true}}});
  ASSERT_TRUE(waitUntil([&] { return jack.hasClientPorts("howling-canceller"); }, seconds(20)))
      << script.standardOutput() << script.standardError();
  const pid_t program = childOf(script.pid());
  ASSERT_NE(program, 0) << "the program is not the script's child";
  kill(program, SIGTERM);
  EXPECT_EQ(script.waitForEnding(seconds(10)), exitCode(c.exitCode)) << script.standardError();

  std::string expected = c.lastLine;
  expected.replace(expected.find('@'), 1, user.string());
  std::string output = script.standardOutput();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  EXPECT_EQ(output.substr(output.rfind('\n') + 1), expected) << output;
  EXPECT_FALSE(fs::exists(repository / "out.txt"));
  if (c.exitCode == 0) {
    EXPECT_EQ(readDump(user / "out.txt").lines, 2048u);
  } else {
    EXPECT_FALSE(fs::exists(user / "out.txt"));
  }
  script.removeOutputFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunScript,
    ::testing::Values(
        RunScriptCase{"WritableFolder", false, 0, "taps written to @/out.txt"},
        RunScriptCase{"ReadOnlyFolder", true, 1,
                      "the taps could not be written to @/out.txt (the reason is above); exit "
                      "code 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Start-up ---------------------------------------------------------------

struct StartupCase {
  const char* name;
  int serverRate;  // 0: no server at all
  std::vector<std::string> options;
  std::vector<std::string> errorLines;
};

void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

class StartupFailure : public LiveFaults, public ::testing::WithParamInterface<StartupCase> {};

// The "!!! " line, the library's reason, none of the audio libraries' own
// probing noise, and a stop request that cuts the pause short.
TEST_P(StartupFailure, SaysWhyWithoutNoiseAndEndsOnAStopRequest) {
  const StartupCase& c = GetParam();
  std::optional<JackServer> jack;
  if (c.serverRate != 0) {
    jack.emplace(folder.path(), c.serverRate);
    ASSERT_TRUE(jack->up());
  }
  auto program = startProgram(c.options, jack ? jack->name() : "howl-absent-server", "");
  ASSERT_TRUE(waitUntil([&] { return contains(program->standardError(), "!!! "); }, seconds(20)))
      << program->standardError();
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(program->running()) << "no pause after the message";
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForEnding(seconds(1)), exitCode(0));
  // Exactly the program's own lines: the window's absence, then the
  // expected ones (each given by its start).
  const std::string errors = program->standardError();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < errors.size();) {
    const std::size_t end = errors.find('\n', start);
    lines.push_back(errors.substr(start, end - start));
    start = end == std::string::npos ? errors.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), c.errorLines.size() + 1) << errors;
  EXPECT_EQ(lines[0], "howling-canceller: no window: no display");
  for (std::size_t i = 0; i < c.errorLines.size(); ++i) {
    EXPECT_EQ(lines[i + 1].rfind(c.errorLines[i], 0), 0u) << lines[i + 1];
  }
  EXPECT_FALSE(fs::exists(folder / "out.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(
        StartupCase{"ServerAt44100Hz", 44100, {},
                    {"!!! PortAudio stream setting error",
                     "howling-canceller: Invalid sample rate (the device runs at 44100 Hz; the "
                     "program needs 48000 Hz)"}},
        StartupCase{"NoSuchDevice", 48000, {"-d99"},
                    {"!!! PortAudio stream setting error",
                     "howling-canceller: Invalid device ("}},
        StartupCase{"NoServer", 0, {}, {"!!! no JACK device"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that never lets go of the library's client after a failed
// start (the JACK library's close, preloaded, never returns): the program
// still says why, says what it left behind, and ends.
TEST_F(LiveFaults, FailedStartEndsWhenTheServerDoesNotLetGo) {
  JackServer jack(folder.path(), 44100);
  ASSERT_TRUE(jack.up());
  auto environment = testing::hangingJackClose(HOWL_HANGING_JACK_CLOSE);
  environment.insert({{"JACK_DEFAULT_SERVER", {jack.name()}},
                      {"JACK_NO_START_SERVER", {"1"}},
                      {"JACK_NO_AUDIO_RESERVATION", {"1"}},
                      {"DISPLAY", {"", true}},
                      {"WAYLAND_DISPLAY", {"", true}}});
  ChildProcess program({HOWL_LIVE_PROGRAM}, folder.path(), folder / "program", environment);
  const std::string left =
      "howling-canceller: the audio library did not let go of the audio server within 5 s; "
      "ending without it\n";
  ASSERT_TRUE(waitUntil([&] { return contains(program.standardError(), left); }, seconds(60)))
      << program.standardError();
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitForEnding(seconds(5)), exitCode(0));
  const std::string errors = program.standardError();
  EXPECT_TRUE(contains(errors, "!!! PortAudio stream setting error\n")) << errors;
  EXPECT_TRUE(errors.ends_with(left)) << errors;
}

// --help and -h print the usage and open nothing: no window, no audio.
TEST_F(LiveFaults, HelpPrintsTheUsageAndOpensNothing) {
  JackServer jack(folder.path(), 48000);
  ASSERT_TRUE(jack.up());
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    auto program = startProgram({"-d0", option}, jack.name(), "");
    EXPECT_EQ(program->waitForEnding(seconds(5)), exitCode(0));
    const std::string usage = program->standardOutput();
    for (const char* part : {"Usage: howling-canceller [-dN]", "-dN", "ESC", "\"out.txt\"", "jackd"}) {
      EXPECT_TRUE(contains(usage, part)) << part << " in\n" << usage;
    }
    EXPECT_EQ(program->standardError(), "");
    EXPECT_FALSE(jack.hasClientPorts("howling-canceller"));
    EXPECT_FALSE(fs::exists(folder / "out.txt"));
  }
}

// `howl devices` on a machine without a sound card or server: its own
// lines only.
TEST_F(LiveFaults, DeviceListingHasNoProbingNoise) {
  const std::string errors = commandOutput(
      "env JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=howl-absent-server '" HOWL_BINARY
      "' devices 2>&1 >/dev/null");
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace howl
