#pragma once

// What the tests that drive real servers share: shell commands (xdotool,
// jack_lsp, ImageMagick) with a time limit, polling with a deadline, and
// finding a program's window. POSIX.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace howl::testing {

// Output of a shell command, cut off after 20 s, trailing line ends removed.
inline std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(("timeout 20 " + command).c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Polls `condition` until it holds; false once `limit` has passed.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// The X window of process `pid` on $DISPLAY once it has been mapped; empty
// after `limit`. `display`, when given, names another X server.
inline std::string windowOf(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20),
                            const std::string& display = "") {
  const std::string prefix = display.empty() ? "" : "env DISPLAY=" + display + " ";
  std::string ids;
  waitUntil(
      [&] {
        ids = commandOutput(prefix + "xdotool search --onlyvisible --pid " + std::to_string(pid) +
                            " 2>/dev/null");
        return !ids.empty();
      },
      limit, std::chrono::milliseconds(100));
  return ids.substr(0, ids.find('\n'));
}

}  // namespace howl::testing
