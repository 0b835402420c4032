#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace howl {

// A bad output path (exit code 2) or a failed write (exit code 1); what()
// is one line.
struct OutputError : std::runtime_error {
  OutputError(const std::string& message, int exitCode)
      : std::runtime_error(message), exitCode(exitCode) {}
  int exitCode;
};

// The output files of one command. Each is written beside its target under
// a temporary name of its own and renamed into place by commit(), after
// all of them have been written; until then no target changes, and on
// destruction every temporary left is removed. A target that exists and is
// not a regular file (a device, a FIFO) is written directly; a symbolic
// link is followed and its target replaced.
class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // A file the command reads, which no output may name.
  void addInput(const std::string& path, const std::string& what);
  // Registers an output (`what`: the option that names it) and returns the
  // path to write it to. Checks at once that it names no input or other
  // output and that it can be created.
  std::string addOutput(const std::string& path, const std::string& what);
  // Renames every temporary into place.
  void commit();

 private:
  struct Entry {
    std::string what;
    std::string target;     // as given
    std::string resolved;   // where it lands, links followed
    std::string temporary;  // empty: written directly
  };
  std::vector<Entry> inputs_;
  std::vector<Entry> outputs_;
};

}  // namespace howl
