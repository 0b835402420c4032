#pragma once

// Test helpers for output-file faults on real file systems: a scratch folder,
// device nodes, FIFOs, and a small full tmpfs. POSIX; the tests that use them
// run on Linux.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

namespace howl::testing {

namespace fs = std::filesystem;

// The running GoogleTest case's name as one file name: a parameterised
// case's "/" becomes "-", so a folder named for it is one folder.
inline std::string currentTestFileName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info == nullptr ? "none" : std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

// A fresh folder under the temporary directory, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(fs::temp_directory_path() /
              (name + "_" + std::to_string(getpid()) + "_" +
               std::to_string(std::random_device{}()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Names in the folder (not recursive), links and special files included.
  std::set<std::string> names() const { return namesIn(path_); }
  static std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  fs::path path_;
};

inline std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A character device like /dev/null at `path`. Empty on success, else why
// not (no privilege, or a file system mounted without devices).
inline std::string makeNullDevice(const fs::path& path) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    return std::string("mknod: ") + std::strerror(errno);
  }
  const int probe = open(path.c_str(), O_WRONLY);
  if (probe < 0) {
    const std::string reason = std::string("device not usable here: ") + std::strerror(errno);
    unlink(path.c_str());
    return reason;
  }
  close(probe);
  return {};
}

// A tmpfs of `bytes` mounted on `folder` while it lives. Empty reason on
// success, else why it could not be mounted (no privilege, for instance).
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& folder, std::size_t bytes) : folder_(folder) {
    fs::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Fills the file system, leaving about `leftBytes` free.
  void fillLeaving(std::size_t leftBytes) const {
    const fs::space_info space = fs::space(folder_);
    if (space.available <= leftBytes) return;
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (std::uintmax_t written = 0; written + leftBytes + block.size() <= space.available;
         written += block.size()) {
      filler.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace howl::testing
