#pragma once

#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_replacement.h"

namespace howl {

// A bad output path (exit code 2) or a failed write (exit code 1); what()
// is one line.
struct OutputError : std::runtime_error {
  OutputError(const std::string& message, int exitCode)
      : std::runtime_error(message), exitCode(exitCode) {}
  int exitCode;
};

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
  // output and that it can be created.
  std::string addOutput(const std::string& path, const std::string& what);
  // Writes a small output whole (`writePath` as addOutput returned it);
  // throws OutputError naming the output on failure.
  void writeText(const std::string& writePath, std::string_view text);
  // Renames every temporary into place, once all are flushed to the disk.
  void commit();
  // `error` with every temporary's name replaced by its output's: the
  // writers know only the path they write to.
  OutputError namingTargets(const OutputError& error) const;

 private:
  struct Named {
    std::string what;
    std::string path;
  };
  std::vector<Named> inputs_;
  std::vector<Named> outputs_;
  std::deque<FileReplacement> files_;  // stable addresses
};

}  // namespace howl
