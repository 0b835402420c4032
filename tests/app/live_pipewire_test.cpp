// The live program through PipeWire's JACK library, on a PipeWire daemon of
// its own (dummy driver, no session manager) and an X server of its own:
// on a desktop's devices (a microphone and a loudspeaker apart) it opens
// the microphone and the loudspeaker; on a daemon that goes away it ends
// with the dump and never hangs, as on a JACK server that goes
// (live_faults_test.cpp).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fault_files.h"
#include "tests/support/pipewire_server.h"
#include "tests/support/taps_dump.h"
#include "tests/support/x_server.h"

namespace howl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using testing::exitCode;
using testing::PipeWireServer;
using testing::ScratchFolder;
using testing::waitUntil;
using testing::XServer;

std::map<std::string, ChildProcess::Variable> programEnvironment(const PipeWireServer& daemon,
                                                                const XServer& x) {
  auto environment = daemon.environment();
  environment["DISPLAY"] = {x.display()};
  environment["WAYLAND_DISPLAY"] = {"", true};
  environment["SDL_VIDEODRIVER"] = {"", true};
  return environment;
}

// PipeWire's JACK library lists the microphone first, as a device with
// inputs only, and the loudspeaker with its monitor ports beside its
// playback ports. Without a device option the program hears the
// microphone and plays on the loudspeaker, never its own monitor.
TEST(PipeWireDesktop, OpensTheMicrophoneAndTheLoudspeaker) {
  ScratchFolder folder{"howl_pipewire"};
  PipeWireServer daemon(folder.path(), HOWL_PIPEWIRE_CONFIGURATION, 48, testing::kDesktopDevices);
  ASSERT_TRUE(daemon.up()) << "the PipeWire daemon did not come up: " << daemon.log();
  XServer x(folder.path());
  ASSERT_FALSE(x.display().empty());
  ChildProcess program({HOWL_LIVE_PROGRAM}, folder.path(), folder / "program",
                       programEnvironment(daemon, x));
  ASSERT_TRUE(waitUntil([&] { return daemon.clientConnected("howling-canceller:out_1"); },
                        seconds(20)))
      << program.standardError();
  using Ports = std::set<std::string>;
  EXPECT_EQ(daemon.connectionsOf("howling-canceller:in_0"), Ports{"USB Microphone:capture_1"});
  EXPECT_EQ(daemon.connectionsOf("howling-canceller:in_1"), Ports{"USB Microphone:capture_2"});
  EXPECT_EQ(daemon.connectionsOf("howling-canceller:out_0"), Ports{"Speaker:playback_FL"});
  EXPECT_EQ(daemon.connectionsOf("howling-canceller:out_1"), Ports{"Speaker:playback_FR"});
  program.signal(SIGINT);
  EXPECT_EQ(program.waitForEnding(seconds(10)), exitCode(0)) << program.standardError();
  EXPECT_EQ(testing::readDump(folder / "out.txt").lines, 2048u);
}

enum class Then { kNothing, kEscape, kCtrlC };

struct DaemonLossCase {
  const char* name;
  int daemonSignal;
  Then then;
  seconds limit;  // from the daemon's end to the program's
};

void PrintTo(const DaemonLossCase& c, std::ostream* out) { *out << c.name; }

class PipeWireDaemonLoss : public ::testing::TestWithParam<DaemonLossCase> {
 protected:
  ScratchFolder folder{"howl_pipewire"};
};

TEST_P(PipeWireDaemonLoss, EndsWithTheDumpAndNeverHangs) {
  const DaemonLossCase& c = GetParam();
  PipeWireServer daemon(folder.path(), HOWL_PIPEWIRE_CONFIGURATION, 48);
  ASSERT_TRUE(daemon.up()) << "the PipeWire daemon did not come up: " << daemon.log();
  XServer x(folder.path());
  ASSERT_FALSE(x.display().empty());
  ChildProcess program({HOWL_LIVE_PROGRAM}, folder.path(), folder / "program",
                       programEnvironment(daemon, x));
  ASSERT_TRUE(waitUntil([&] { return daemon.clientConnected("howling-canceller:out_0"); },
                        seconds(20)))
      << program.standardError();
  const std::string window = x.windowOf(program.pid(), seconds(10));
  ASSERT_FALSE(window.empty()) << program.standardError();

  const auto lost = std::chrono::steady_clock::now();
  daemon.signal(c.daemonSignal);
  if (c.then == Then::kEscape) x.typeInto(window, "Escape");
  if (c.then == Then::kCtrlC) program.signal(SIGINT);
  EXPECT_EQ(program.waitForEnding(c.limit), exitCode(0)) << program.standardError();
  std::cerr << "note: " << c.name << " ended "
            << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - lost)
                   .count()
            << " ms after the daemon stopped\n";
  if (c.then == Then::kNothing) {
    EXPECT_NE(program.standardError().find(
                  "!!! audio stream stopped (the audio server or the device is gone)\n"),
              std::string::npos)
        << program.standardError();
  }
  const testing::Dump dump = testing::readDump(folder / "out.txt");
  EXPECT_EQ(dump.lines, 2048u);
  EXPECT_TRUE(dump.allCrLf);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeWireDaemonLoss,
    ::testing::Values(DaemonLossCase{"DaemonKilled", SIGKILL, Then::kNothing, seconds(12)},
                      DaemonLossCase{"DaemonTerminated", SIGTERM, Then::kNothing, seconds(12)},
                      DaemonLossCase{"DaemonKilledThenEsc", SIGKILL, Then::kEscape, seconds(4)},
                      DaemonLossCase{"DaemonKilledThenCtrlC", SIGKILL, Then::kCtrlC, seconds(2)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace howl
