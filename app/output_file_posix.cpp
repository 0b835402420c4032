#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/output_file_platform.h"

namespace howl {
namespace {

std::string errorText(int error) { return std::generic_category().message(error); }

// Each entry: its state, then a NUL-terminated name. The state moves
// free -> filling -> ready -> free; the signal handler reads only ready names.
enum EntryState : int { kFree = 0, kFilling = 1, kReady = 2 };
constexpr std::size_t kEntries = 16;
constexpr std::size_t kNameBytes = 4096;
struct PendingEntry {
  std::atomic<int> state{kFree};
  std::array<char, kNameBytes> name{};
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::array<PendingEntry, kEntries> pendingEntries;

const char* removalMessage = nullptr;
std::size_t removalMessageLength = 0;

// Async-signal-safe: unlink, write, signal and raise only.
void removePendingAndEnd(int signalNumber) {
  for (PendingEntry& entry : pendingEntries) {
    // Acquire: pairs with the release store that published the name.
    if (entry.state.load(std::memory_order_acquire) == kReady) unlink(entry.name.data());
  }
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

bool mayWriteExistingFile(const std::filesystem::path& path) noexcept {
  return access(path.c_str(), W_OK) == 0;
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
  const std::string& name = path.native();
  if (name.size() >= kNameBytes) return -1;
  for (std::size_t i = 0; i < kEntries; ++i) {
    int expected = kFree;
    // Relaxed: the claim carries no data; the name is published below.
    if (!pendingEntries[i].state.compare_exchange_strong(expected, kFilling,
                                                         std::memory_order_relaxed)) {
      continue;
    }
    std::memcpy(pendingEntries[i].name.data(), name.c_str(), name.size() + 1);
    // Release: the handler sees the whole name once it sees kReady.
    pendingEntries[i].state.store(kReady, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void unregisterPendingFile(int entry) noexcept {
  if (entry < 0 || static_cast<std::size_t>(entry) >= kEntries) return;
  // Release: the handler stops using the name before it can be reused.
  pendingEntries[static_cast<std::size_t>(entry)].state.store(kFree, std::memory_order_release);
}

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
