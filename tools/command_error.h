#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace howl {

// Exit codes of every `howl` command.
inline constexpr int kExitFailure = 1;  // the work could not be done or kept
inline constexpr int kExitUsage = 2;    // the command must not run as given

// A failure of a `howl` command: what() is the one line the user sees
// (without the command's name), exitCode what the process returns.
struct CommandError : std::runtime_error {
  CommandError(const std::string& message, int exitCode)
      : std::runtime_error(message), exitCode(exitCode) {}
  int exitCode;
};

// A command that must not run as given (exit code 2).
inline CommandError usageError(const std::string& message) {
  return CommandError(message, kExitUsage);
}
// Work that could not be done or kept (exit code 1).
inline CommandError failure(const std::string& message) {
  return CommandError(message, kExitFailure);
}

// A path or value as messages quote it.
inline std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Runs one command's work and ends it the one way every command ends: a
// failure becomes one line "howl NAME: ..." on stderr and its exit code
// (a bad room or source description is a usage error, anything else a
// failure); results lost on a standard output that could not be written
// are a failure too. `work` returns the exit code of a run that ended
// without an error. Throws CLI::RuntimeError for a non-zero code, so the
// command-line parser ends the process with it and prints nothing more.
void runCommand(const char* name, const std::function<int()>& work);

}  // namespace howl
