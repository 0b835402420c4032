#include "tools/output_files.h"

#include <algorithm>

namespace howl {
namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

void OutputFiles::addInput(const std::string& path, const std::string& what) {
  inputs_.push_back({what, path});
}

std::string OutputFiles::addOutput(const std::string& path, const std::string& what) {
  for (const Named& input : inputs_) {
    if (namesSameFile(path, input.path)) {
      throw OutputError(what + " " + inQuotes(path) + " names the " + input.what +
                            "; it would be overwritten",
                        2);
    }
  }
  for (const Named& output : outputs_) {
    if (namesSameFile(path, output.path)) {
      throw OutputError(what + " and " + output.what + " name the same file " + inQuotes(path),
                        2);
    }
  }
  std::vector<std::filesystem::path> avoid;
  for (const Named& input : inputs_) avoid.emplace_back(input.path);
  FileReplacement& file = files_.emplace_back(path);
  if (auto reason = file.create(avoid)) {
    throw OutputError("cannot create " + what + " " + inQuotes(path) + ": " + *reason, 2);
  }
  outputs_.push_back({what, path});
  return file.writePath().string();
}

void OutputFiles::writeText(const std::string& writePath, std::string_view text) {
  for (std::size_t i = 0; i < std::min(files_.size(), outputs_.size()); ++i) {
    if (files_[i].writePath() != writePath) continue;
    if (auto reason = files_[i].write(text)) {
      throw OutputError("cannot write " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason,
                        1);
    }
    return;
  }
  throw std::logic_error("writeText: not an output's write path");
}

void OutputFiles::commit() {
  // All finished before any is renamed: what may fail fails while every
  // target is as it was.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (auto reason = files_[i].finish()) {
      throw OutputError("cannot create " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason,
                        1);
    }
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (auto reason = files_[i].commit()) {
      throw OutputError("cannot create " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason,
                        1);
    }
  }
}

OutputError OutputFiles::namingTargets(const OutputError& error) const {
  std::string message = error.what();
  for (std::size_t i = 0; i < std::min(files_.size(), outputs_.size()); ++i) {
    if (files_[i].writePath().empty()) continue;
    const std::string temporary = inQuotes(files_[i].writePath().string());
    const std::string target = inQuotes(outputs_[i].path);
    for (auto at = message.find(temporary); at != std::string::npos;
         at = message.find(temporary, at + target.size())) {
      message.replace(at, temporary.size(), target);
    }
  }
  return OutputError(message, error.exitCode);
}

}  // namespace howl
