/*
 * Implements OutputFiles. addOutput refuses a path that names an input or an earlier output,
 * creates that output's temporary and returns the path to write. writeText finds an output by that
 * path and writes it whole. commit finishes every temporary before renaming any. addOutput appends
 * to files_ before create can fail, so files_ may hold one more entry than outputs_; writeText and
 * namingTargets pair the two lists only up to the shorter. writeOutputFile writes bytes to a path
 * directly.
 */
#include "tools/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace howl {

void OutputFiles::addInput(const std::string& path, const std::string& what) {
  inputs_.push_back({what, path});
}

std::string OutputFiles::addOutput(const std::string& path, const std::string& what) {
  // An output over an input would destroy what the command reads, so this check comes before
  // anything is created.
  for (const Named& input : inputs_) {
    if (namesSameFile(path, input.path)) {
      throw usageError(what + " " + inQuotes(path) + " names the " + input.what +
                            "; it would be overwritten");
    }
  }
  for (const Named& output : outputs_) {
    if (namesSameFile(path, output.path)) {
      throw usageError(what + " and " + output.what + " name the same file " + inQuotes(path));
    }
  }
  std::vector<std::filesystem::path> avoid;
  for (const Named& input : inputs_) avoid.emplace_back(input.path);
  // Appended before create, so a failed create leaves an entry in files_ with no matching output.
  // The deque keeps earlier entries at the same addresses as it grows.
  FileReplacement& file = files_.emplace_back(path);
  if (auto reason = file.create(avoid)) {
    throw usageError("cannot create " + what + " " + inQuotes(path) + ": " + *reason);
  }
  outputs_.push_back({what, path});
  return file.writePath().string();
}

void OutputFiles::writeText(const std::string& writePath, std::string_view text) {
  // The output is found by comparing write paths, over indices present in both lists.
  for (std::size_t i = 0; i < std::min(files_.size(), outputs_.size()); ++i) {
    if (files_[i].writePath() != writePath) continue;
    if (auto reason = files_[i].write(text)) {
      throw failure("cannot write " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason);
    }
    return;
  }
  // A path addOutput never returned is a programming error, not a user's.
  throw std::logic_error("writeText: not an output's write path");
}

void OutputFiles::commit() {
  // All finished before any is renamed: what may fail fails while every
  // target is as it was.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (auto reason = files_[i].finish()) {
      throw failure("cannot create " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason);
    }
  }
  // Runs only once every finish above has succeeded.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (auto reason = files_[i].commit()) {
      throw failure("cannot create " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason);
    }
  }
}

CommandError OutputFiles::namingTargets(const CommandError& error) const {
  std::string message = error.what();
  for (std::size_t i = 0; i < std::min(files_.size(), outputs_.size()); ++i) {
    if (files_[i].writePath().empty()) continue;
    const std::string temporary = inQuotes(files_[i].writePath().string());
    const std::string target = inQuotes(outputs_[i].path);
    // The search resumes past the inserted target, so a target whose name contains the temporary's
    // is not rewritten again.
    for (auto at = message.find(temporary); at != std::string::npos;
         at = message.find(temporary, at + target.size())) {
      message.replace(at, temporary.size(), target);
    }
  }
  return CommandError(message, error.exitCode);
}

void writeOutputFile(const std::string& path, std::string_view bytes, const std::string& what) {
  // Cleared first so that a stale errno is not reported; a failure that sets none gives a message
  // without a reason.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failure while flushing on close is caught too.
  if (!out) {
    const int error = errno;
    throw failure("cannot write " + what + " " + inQuotes(path) +
                  (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  }
}

}  // namespace howl
