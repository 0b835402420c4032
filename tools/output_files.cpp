#include "tools/output_files.h"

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
  FileReplacement& file = files_.emplace_back(path);
  if (auto reason = file.create(avoid)) {
    throw usageError("cannot create " + what + " " + inQuotes(path) + ": " + *reason);
  }
  outputs_.push_back({what, path});
  return file.writePath().string();
}

void OutputFiles::commit() {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (auto reason = files_[i].commit()) {
      throw failure("cannot create " + outputs_[i].what + " " + inQuotes(outputs_[i].path) +
                            ": " + *reason);
    }
  }
}

}  // namespace howl
