#pragma once

// A program run as a child process for tests: its own working folder and
// environment, stdout and stderr in files, signals, exit with a time limit
// (the stacks of a child that would not end are recorded first). POSIX.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell_commands.h"

namespace howl::testing {

// How a child ended: its exit code, or the signal that ended it.
struct Ending {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // ending signal otherwise (0: still running at the limit)
  bool operator==(const Ending&) const = default;
};

inline Ending exitCode(int code) { return {true, code, 0}; }
inline Ending killedBy(int signal) { return {false, -1, signal}; }

inline std::ostream& operator<<(std::ostream& out, const Ending& ending) {
  if (ending.exited) return out << "exit code " << ending.code;
  if (ending.signal != 0) return out << "signal " << ending.signal;
  return out << "no ending within the limit";
}

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Unset variables are given with an empty value and `unset` true.
  struct Variable {
    std::string value;
    bool unset = false;
  };

  // Runs argv[0] (looked up in PATH) in `folder`; stdout and stderr go to
  // `logs` with ".stdout" and ".stderr" appended.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
               const std::filesystem::path& logs,
               const std::map<std::string, Variable>& environment = {}) {
    stdoutPath_ = logs.string() + ".stdout";
    stderrPath_ = logs.string() + ".stderr";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      redirect(stdoutPath_, STDOUT_FILENO);
      redirect(stderrPath_, STDERR_FILENO);
      for (const auto& [key, variable] : environment) {
        if (variable.unset) {
          unsetenv(key.c_str());
        } else {
          setenv(key.c_str(), variable.value.c_str(), 1);
        }
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const { kill(pid_, number); }

  bool running() {
    if (ending_.has_value() || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    record(status);
    return false;
  }

  // The ending, or (after recording its stacks and killing it) "no ending"
  // when the child is still running at `limit`.
  Ending waitForEnding(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running()) {
      recordStacks();
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ending_ = Ending{};
    }
    return *ending_;
  }

  std::string standardOutput() const { return readAll(stdoutPath_); }
  std::string standardError() const { return readAll(stderrPath_); }
  void removeOutputFiles() const {
    std::error_code ignored;
    std::filesystem::remove(stdoutPath_, ignored);
    std::filesystem::remove(stderrPath_, ignored);
    std::filesystem::remove(stacksPath(), ignored);
  }

  // Waits until stdout (stderr) holds `text`; false after `limit`.
  bool waitForStandardOutput(const std::string& text, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return standardOutput().find(text) != std::string::npos; }, limit);
  }
  bool waitForStandardError(const std::string& text, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return standardError().find(text) != std::string::npos; }, limit);
  }

  // Where the threads of a child that would not end were: every thread's
  // stack, by gdb where it is installed, into LOGS.stacks, and the main
  // thread's on stderr.
  void recordStacks() const {
    const std::string stacks = stacksPath();
    std::system(("command -v gdb >/dev/null && timeout 60 gdb -p " + std::to_string(pid_) +
                 " -batch -ex 'thread apply all bt 12' >'" + stacks + "' 2>&1")
                    .c_str());
    const std::string text = readAll(stacks);
    const std::size_t main = text.rfind("\nThread 1 ");
    if (main != std::string::npos) {
      std::cerr << "stacks in " << stacks << "; main thread:" << text.substr(main, 1500) << "\n";
    }
  }

 private:
  void record(int status) {
    ending_ = WIFEXITED(status) ? exitCode(WEXITSTATUS(status))
                                : killedBy(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  static void redirect(const std::filesystem::path& path, int fd) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) dup2(file, fd);
  }
  std::string stacksPath() const {
    return stdoutPath_.string().substr(0, stdoutPath_.string().size() - 7) + ".stacks";
  }
  static std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  pid_t pid_ = -1;
  std::optional<Ending> ending_;
  std::filesystem::path stdoutPath_, stderrPath_;
};

}  // namespace howl::testing
