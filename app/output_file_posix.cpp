#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/output_file_platform.h"
#include "app/pending_file_table.h"

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define HOWL_REALTIME_SANITIZER 1
#endif
#endif

namespace howl {
namespace {

PendingFileTable<char, 4096> pendingFiles;

const char* removalMessage = nullptr;
std::size_t removalMessageLength = 0;

// Async-signal-safe: unlink, write, signal and raise only.
void removePendingAndEnd(int signalNumber) {
#if defined(HOWL_REALTIME_SANITIZER)
  // The signal may land while `howl process` is inside the signal path's
  // nonblocking functions; this handler is not part of that path and ends
  // the process, so RealtimeSanitizer is told not to count its calls.
  __rtsan_disable();
#endif
  pendingFiles.forEachReady([](const char* name) { unlink(name); });
  if (removalMessage != nullptr) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, removalMessage, removalMessageLength);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

NewFile createNewFile(const std::filesystem::path& path, std::string& reason) {
  int descriptor = -1;
  do {
    descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == EEXIST) return NewFile::kExists;
    reason = errorText(errno);
    return NewFile::kFailed;
  }
  if (close(descriptor) != 0 && errno != EINTR) {
    reason = errorText(errno);
    unlink(path.c_str());
    return NewFile::kFailed;
  }
  return NewFile::kCreated;
}

int createUnnamedFile(const std::filesystem::path& folder,
                      std::filesystem::path& writePath) noexcept {
#if defined(O_TMPFILE)
  int descriptor = -1;
  do {
    descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return -1;  // not offered here: the caller names a temporary
  // The libraries open files by name; /proc gives this one a name that only
  // this process can use. Without /proc (or where it does not reopen the
  // file) the unnamed file is of no use.
  try {
    writePath = "/proc/self/fd/" + std::to_string(descriptor);
  } catch (...) {
    close(descriptor);
    return -1;
  }
  const int probe = open(writePath.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) {
    close(descriptor);
    return -1;
  }
  close(probe);
  return descriptor;
#else
  (void)folder;
  (void)writePath;
  return -1;
#endif
}

NewFile linkUnnamedFile(int descriptor, const std::filesystem::path& path, std::string& reason) {
  // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH.
  const std::string source = "/proc/self/fd/" + std::to_string(descriptor);
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return NewFile::kCreated;
  }
  if (errno == EEXIST) return NewFile::kExists;
  reason = errorText(errno);
  return NewFile::kFailed;
}

void closeUnnamedFile(int descriptor) noexcept {
  if (descriptor >= 0) close(descriptor);
}

bool mayFollowLink(const std::filesystem::path& link) noexcept {
  struct stat linkStatus {};
  struct stat folderStatus {};
  if (lstat(link.c_str(), &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode)) return true;
  const std::filesystem::path folder = link.parent_path().empty() ? "." : link.parent_path();
  if (stat(folder.c_str(), &folderStatus) != 0) return true;  // the walk itself will fail
  const bool shared = (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
  if (!shared) return true;
  return linkStatus.st_uid == geteuid() || linkStatus.st_uid == folderStatus.st_uid;
}

std::optional<std::string> whyNotWritable(const std::filesystem::path& path) {
  if (access(path.c_str(), W_OK) == 0) return std::nullopt;
  return errorText(errno);
}

std::optional<bool> sameExistingFile(const std::filesystem::path& a,
                                     const std::filesystem::path& b) noexcept {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return std::nullopt;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::string> flushFileToDisk(const std::filesystem::path& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return errorText(errno);
  const int result = fsync(descriptor);
  const int error = errno;
  close(descriptor);
  // EINVAL: a file system that cannot flush (nothing to lose there).
  if (result != 0 && error != EINVAL) return errorText(error);
  return std::nullopt;
}

void flushFolderToDisk(const std::filesystem::path& folder) noexcept {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);  // best effort: the rename itself has happened
  close(descriptor);
}

int registerPendingFile(const std::filesystem::path& path) noexcept {
  return pendingFiles.add(path.native());
}

void unregisterPendingFile(int entry) noexcept { pendingFiles.remove(entry); }

void installPendingFileRemoval(const char* message) {
  removalMessage = message;
  removalMessageLength = message != nullptr ? std::strlen(message) : 0;
  struct sigaction action {};
  action.sa_handler = removePendingAndEnd;
  sigemptyset(&action.sa_mask);
  // The other stop signals wait while one of them removes the files.
  for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace howl
