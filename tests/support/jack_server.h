#pragma once

// The JACK servers of the tests: a server of a test's own (dummy backend)
// that it may kill, and the connections of a port. POSIX.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/shell_commands.h"

namespace howl::testing {

// The ports connected to `port` in a listing of jack_lsp -c (a port's
// line, then its connections indented).
inline std::set<std::string> connectionsIn(const std::string& listing, const std::string& port) {
  std::istringstream lines(listing);
  std::set<std::string> connected;
  bool inPort = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] != ' ' && line[0] != '\t') {
      inPort = line == port;
    } else if (inPort) {
      connected.insert(line.substr(line.find_first_not_of(" \t")));
    }
  }
  return connected;
}

// The ports connected to `port` on `server` (empty: JACK_DEFAULT_SERVER).
inline std::set<std::string> connectionsOf(const std::string& port,
                                           const std::string& server = "") {
  return connectionsIn(
      commandOutput("jack_lsp " + (server.empty() ? "" : "-s " + server + " ") + "-c 2>/dev/null"),
      port);
}

// Removes what a stopped JACK server named `name` leaves in the shared-memory
// folder: its clients' semaphores and, when it was killed, its segments.
inline void removeJackLeftovers(const std::string& name) {
  const std::string semaphores = "jack_sem." + std::to_string(getuid()) + "_" + name + "_";
  const std::string segments = "jack_" + name + "_";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(semaphores, 0) == 0 || file.rfind(segments, 0) == 0) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

// A JACK server of its own (dummy backend) that the test may kill, its output
// in `folder`.
//
// JACK keeps a machine-wide table of a few servers; a server that is killed
// stays in it until a server of the same name starts again. So one killed
// here is started once more at the end and stopped properly, which frees
// its entry for the other users of the machine.
class JackServer {
 public:
  JackServer(const std::filesystem::path& folder, int rate)
      : folder_(folder),
        name_("howl-faults-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
        rate_(rate) {
    up_ = start();
  }
  ~JackServer() {
    stop();
    if (killed_ && start()) stop();
    removeJackLeftovers(name_);
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool up() const { return up_; }
  const std::string& name() const { return name_; }
  void signal(int number) {
    if (number == SIGKILL) killed_ = true;
    process_->signal(number);
  }
  bool hasClientPorts(const std::string& client) const {
    return commandOutput("jack_lsp -s " + name_ + " 2>/dev/null").find(client + ":") !=
           std::string::npos;
  }
  // The client's ports are connected: its stream runs.
  bool clientConnected(const std::string& port) const {
    return !connectionsOf(port, name_).empty();
  }

 private:
  bool start() {
    // At real-time priority where the system allows it, as the test
    // script's servers run.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jackd", "-t", "5000", "-n", name_, "-d", "dummy", "-r",
                                 std::to_string(rate_), "-p", "48"},
        folder_, folder_ / name_,
        std::map<std::string, ChildProcess::Variable>{{"JACK_NO_AUDIO_RESERVATION", {"1"}}});
    // Running is not enough: the server takes clients before its driver's
    // ports are there, and a client that looks for them then finds no
    // device (seen on a busy machine).
    return waitUntil(
        [&] {
          return process_->running() &&
                 commandOutput("jack_lsp -s " + name_ + " 2>/dev/null").find("system:playback_1\n") !=
                     std::string::npos;
        },
        std::chrono::seconds(20));
  }
  // Properly, so that the server leaves JACK's table.
  void stop() {
    if (!process_->running()) return;
    process_->signal(SIGTERM);
    const Ending ending = process_->waitForEnding(std::chrono::seconds(10));
    if (!ending.exited && ending.signal != SIGTERM) killed_ = true;  // it had to be killed
  }

  static inline int count_ = 0;
  std::filesystem::path folder_;
  std::string name_;
  int rate_;
  std::unique_ptr<ChildProcess> process_;
  bool up_ = false;
  bool killed_ = false;
};

}  // namespace howl::testing
