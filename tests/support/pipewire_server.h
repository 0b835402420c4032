#pragma once

// A PipeWire daemon of a test's own (its dummy driver, no D-Bus, no session
// manager; tests/support/pipewire.conf) that the test may kill, and the
// environment that sends a program's JACK clients to it through PipeWire's
// JACK library. POSIX.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"
#include "tests/support/shell_commands.h"
#include "tests/support/text_match.h"

namespace howl::testing {

// The folder of PipeWire's JACK library (where pw-jack points the dynamic
// linker); empty when it is not installed.
inline std::filesystem::path pipewireJackLibrary() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ignored)) {
    const auto folder = entry.path() / "pipewire-0.3" / "jack";
    if (std::filesystem::exists(folder / "libjack.so.0", ignored)) return folder;
  }
  return {};
}

// Its devices (tests/support/pipewire.conf): as a JACK server's "system"
// (the default), or as on a desktop.
struct PipeWireDevices {
  std::string microphone = "system";
  std::string loudspeaker = "system";
  bool desktop = false;  // the loudspeaker's channels by position, its monitor ports beside
};

inline const PipeWireDevices kDesktopDevices{"USB Microphone", "Speaker", true};

class PipeWireServer {
 public:
  // `configuration`: tests/support/pipewire.conf; `quantum`: frames a period.
  PipeWireServer(const std::filesystem::path& folder, const std::filesystem::path& configuration,
                 int quantum, const PipeWireDevices& devices = {})
      : name_("howl-pipewire-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
        runtime_(folder / ("pw" + std::to_string(count_))),  // short: the socket path is limited
        library_(pipewireJackLibrary()) {
    if (library_.empty()) return;
    std::filesystem::create_directories(runtime_);
    std::ifstream in(configuration);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fillIn(text, "@QUANTUM@", std::to_string(quantum));
    fillIn(text, "@NAME@", name_);
    fillIn(text, "@SOURCE@", devices.microphone);
    fillIn(text, "@SINK@", devices.loudspeaker);
    fillIn(text, "@MONITOR@", devices.desktop ? "true" : "false");
    fillIn(text, "@POSITION@", devices.desktop ? "preserve" : "unknown");
    std::ofstream(runtime_ / "pipewire.conf") << text;
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pipewire", "-c", (runtime_ / "pipewire.conf").string()},
        runtime_, runtime_ / "pipewire",
        std::map<std::string, ChildProcess::Variable>{{"PIPEWIRE_RUNTIME_DIR", {runtime_.string()}}});
    up_ = waitUntil(
        [&] {
          return process_->running() &&
                 commandOutput(environmentPrefix() + "jack_wait -s " + name_ + " -c 2>/dev/null") ==
                     "running";
        },
        std::chrono::seconds(20));
  }
  ~PipeWireServer() {
    if (process_ != nullptr && process_->running()) {
      process_->signal(SIGTERM);
      process_->waitForEnding(std::chrono::seconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  bool up() const { return up_; }
  // What the daemon said, for failure messages.
  std::string log() const {
    return library_.empty() ? "PipeWire's JACK library is not installed"
                            : process_->standardError() + process_->standardOutput();
  }
  const std::string& name() const { return name_; }
  void signal(int number) { process_->signal(number); }

  // What a program needs to reach this daemon through PipeWire's JACK
  // library.
  std::map<std::string, ChildProcess::Variable> environment() const {
    return {{"LD_LIBRARY_PATH", {library_.string()}},
            {"PIPEWIRE_RUNTIME_DIR", {runtime_.string()}},
            {"PIPEWIRE_REMOTE", {name_}},
            {"JACK_DEFAULT_SERVER", {name_}}};
  }
  // The ports connected to `port`.
  std::set<std::string> connectionsOf(const std::string& port) const {
    return connectionsIn(
        commandOutput(environmentPrefix() + "jack_lsp -s " + name_ + " -c 2>/dev/null"), port);
  }
  // The client's port is connected: its stream runs.
  bool clientConnected(const std::string& port) const { return !connectionsOf(port).empty(); }

 private:
  // For commands run through commandOutput (under `timeout`, hence `env`).
  std::string environmentPrefix() const {
    return "env LD_LIBRARY_PATH='" + library_.string() + "' PIPEWIRE_RUNTIME_DIR='" +
           runtime_.string() + "' PIPEWIRE_REMOTE='" + name_ + "' ";
  }

  static inline int count_ = 0;
  std::string name_;
  std::filesystem::path runtime_;
  std::filesystem::path library_;
  std::unique_ptr<ChildProcess> process_;
  bool up_ = false;
};

}  // namespace howl::testing
