#include "tools/output_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace howl {
namespace {

namespace fs = std::filesystem;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string resolvedPath(const std::string& path) {
  std::error_code error;
  fs::path p = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? fs::absolute(path).lexically_normal().string() : p.string();
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

std::string temporaryBeside(const std::string& resolved) {
  const fs::path target(resolved);
  std::random_device random;
  char tag[32];
  std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
  return (target.parent_path() / ("." + target.filename().string() + "." + tag + ".part"))
      .string();
}

}  // namespace

OutputFiles::~OutputFiles() {
  for (const Entry& output : outputs_) {
    if (output.temporary.empty()) continue;
    std::error_code ignored;
    fs::remove(output.temporary, ignored);
  }
}

void OutputFiles::addInput(const std::string& path, const std::string& what) {
  inputs_.push_back({what, path, resolvedPath(path), ""});
}

std::string OutputFiles::addOutput(const std::string& path, const std::string& what) {
  Entry entry{what, path, resolvedPath(path), ""};
  for (const Entry& other : inputs_) {
    if (sameFile(entry.resolved, other.resolved)) {
      throw OutputError(what + " " + inQuotes(path) + " names the " + other.what +
                        "; it would be overwritten", 2);
    }
  }
  for (const Entry& other : outputs_) {
    if (sameFile(entry.resolved, other.resolved)) {
      throw OutputError(what + " and " + other.what + " name the same file " + inQuotes(path), 2);
    }
  }
  std::error_code error;
  const fs::file_status status = fs::status(entry.resolved, error);
  if (fs::is_directory(status)) {
    throw OutputError(what + " " + inQuotes(path) + " is a directory", 2);
  }
  const bool direct = fs::exists(status) && !fs::is_regular_file(status);
  const std::string writeTo = direct ? entry.resolved : temporaryBeside(entry.resolved);
  if (!direct) entry.temporary = writeTo;
  // Create it now, so that a path that cannot be written fails before the
  // work starts rather than after it.
  std::FILE* probe = std::fopen(writeTo.c_str(), direct ? "ab" : "wb");
  if (probe == nullptr) {
    throw OutputError("cannot create " + what + " " + inQuotes(path) + ": " +
                          std::generic_category().message(errno),
                      2);
  }
  std::fclose(probe);
  outputs_.push_back(entry);
  return writeTo;
}

void OutputFiles::commit() {
  for (Entry& output : outputs_) {
    if (output.temporary.empty()) continue;
    std::error_code error;
    fs::rename(output.temporary, output.resolved, error);
    if (error) {
      throw OutputError("cannot create " + output.what + " " + inQuotes(output.target) + ": " +
                            error.message(),
                        1);
    }
    output.temporary.clear();
  }
}

}  // namespace howl
