#pragma once

// The X server of the tests that drive windows: a connection that keeps the
// server up, and an Xvfb of a test's own that it may kill. POSIX.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/shell_commands.h"

namespace howl::testing {

// An X server resets when its last client disconnects and drops connections
// that arrive meanwhile; a window library then quietly falls back to an
// invisible window. Between the short-lived xdotool runs the program under
// test could be that last client, so a test keeps one connection of its own
// open (xprop in spy mode, which prints the root's properties once
// connected), with its output in `folder`. Null when none could be made.
inline std::unique_ptr<ChildProcess> holdXServer(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto holder = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xprop", "-root", "-spy"}, folder, folder / "xprop");
    waitUntil([&] { return !holder->running() || !holder->standardOutput().empty(); },
              std::chrono::seconds(1));
    if (holder->running() && !holder->standardOutput().empty()) return holder;
  }
  return nullptr;
}

// An Xvfb of its own on a display number it picks itself, its output in
// `folder`; stopped (and its lock and socket removed) when it goes.
class XServer {
 public:
  explicit XServer(const std::filesystem::path& folder) {
    const std::filesystem::path numberFile = folder / "xvfb-display";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c",
                                 "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                 "-noreset 3>\"" + numberFile.string() + "\""},
        folder, folder / "xvfb");
    const auto number = [&] {
      std::string text = commandOutput("cat '" + numberFile.string() + "' 2>/dev/null");
      return text;
    };
    if (waitUntil([&] { return !number().empty() || !process_->running(); },
                  std::chrono::seconds(20)) &&
        process_->running()) {
      display_ = ":" + number();
    }
    std::error_code ignored;
    std::filesystem::remove(numberFile, ignored);
  }
  ~XServer() {
    if (process_->running()) {
      process_->signal(SIGTERM);
      process_->waitForEnding(std::chrono::seconds(5));
    }
    // A killed server leaves its lock and socket behind.
    if (!display_.empty()) {
      std::error_code ignored;
      std::filesystem::remove("/tmp/.X" + display_.substr(1) + "-lock", ignored);
      std::filesystem::remove("/tmp/.X11-unix/X" + display_.substr(1), ignored);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not come up.
  const std::string& display() const { return display_; }
  void signal(int number) const { process_->signal(number); }

  std::string windowOf(pid_t pid, std::chrono::milliseconds limit) const {
    return testing::windowOf(pid, limit, display_);
  }
  void typeInto(const std::string& window, const std::string& keys) const {
    commandOutput("env DISPLAY=" + display_ + " xdotool key --window " + window + " " + keys +
                  " 2>&1");
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace howl::testing
