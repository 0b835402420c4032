#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_replacement.h"
#include "tools/command_error.h"

namespace howl {

// The output files of one command, each replaced whole or not at all
// (FileReplacement): written beside its target and renamed into place by
// commit(), after all of them have been written, so that until then no
// target changes. Unfinished temporaries go on destruction and on a stop
// signal.
class OutputFiles {
 public:
  // A file the command reads, which no output may name.
  void addInput(const std::string& path, const std::string& what);
  // Registers an output (`what`: the option that names it) and returns the
  // path to write it to. Checks at once that it names no input or other
  // output and that it can be created: a bad output path is a usage error
  // (CommandError, exit code 2), a failed write a failure (exit code 1).
  std::string addOutput(const std::string& path, const std::string& what);
  // Writes a small output whole (`writePath` as addOutput returned it);
  // throws a failure naming the output on failure.
  void writeText(const std::string& writePath, std::string_view text);
  // Renames every temporary into place, once all are flushed to the disk.
  void commit();
  // `error` with every temporary's name replaced by its output's: the
  // writers know only the path they write to.
  CommandError namingTargets(const CommandError& error) const;

 private:
  struct Named {
    std::string what;
    std::string path;
  };
  std::vector<Named> inputs_;
  std::vector<Named> outputs_;
  std::deque<FileReplacement> files_;  // stable addresses
};

// Writes `bytes` to `path` (a writePath() of OutputFiles), created or
// truncated, and closes it; throws a failure naming `what` when that fails.
void writeOutputFile(const std::string& path, std::string_view bytes, const std::string& what);

}  // namespace howl
