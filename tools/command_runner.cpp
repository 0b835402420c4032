/*
 * Runs a command's work and turns any exception into one stderr line and an exit code. A
 * CommandError keeps its own code, a RoomError counts as a usage error, and anything else as a
 * failure. Standard output is then flushed and checked, and a non-zero code is thrown to the
 * parser.
 */
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "room/room_response.h"
#include "tools/command_error.h"

namespace howl {
namespace {

int reportFailure(const char* name, const char* message, int exitCode) {
  std::fprintf(stderr, "howl %s: %s\n", name, message);
  return exitCode;
}

// Results printed to a full disk or a closed pipe are lost: a failure.
int checkStandardOutput(const char* name, int exitCode) {
  // Cleared so that a stale errno is never quoted.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return exitCode;
  const int error = errno;
  std::string message = "cannot write the results to standard output";
  if (error != 0) message += std::string(": ") + std::strerror(error);
  reportFailure(name, message.c_str(), kExitFailure);
  // An error's code, such as 2, is kept; a run that had succeeded becomes 1.
  return exitCode != 0 ? exitCode : kExitFailure;
}

}  // namespace

void runCommand(const char* name, const std::function<int()>& work) {
  int exitCode = 0;
  try {
    exitCode = work();
  } catch (const CommandError& error) {
    exitCode = reportFailure(name, error.what(), error.exitCode);
  } catch (const RoomError& error) {
    exitCode = reportFailure(name, error.what(), kExitUsage);
  } catch (const std::bad_alloc&) {
    exitCode = reportFailure(name, "out of memory", kExitFailure);
  } catch (const std::exception& error) {
    exitCode = reportFailure(name, error.what(), kExitFailure);
  }
  exitCode = checkStandardOutput(name, exitCode);
  if (exitCode != 0) throw CLI::RuntimeError(exitCode);
}

}  // namespace howl
