#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace howl {

// Replaces one output file whole or not at all.
//
//   FileReplacement out(target);
//   if (auto reason = out.create()) ... cannot create: nothing was touched
//   write to out.writePath() with any library, close it, check the close
//   if (auto reason = out.commit()) ... cannot finish: target untouched
//
// create() follows symlinks from `target` to the file they name (but not a
// link of another user in a shared sticky folder such as /tmp, which it
// refuses) and makes a new, empty temporary beside it, in the same folder,
// so that the final rename stays on one file system. Where the file system
// offers unnamed files (O_TMPFILE) the temporary has no name until
// commit(): whatever ends the process, even SIGKILL, leaves nothing behind.
// Elsewhere it is a hidden file under a unique name that no existing file
// has: it is created exclusively, so it can never be an input or another
// output of the command, and names passed as `avoid` are skipped as well.
// commit() flushes the temporary to the disk, gives it its name, and
// renames it over the target; a replaced file keeps its permission bits.
// Until commit() the target is untouched; the destructor, discard(), and a
// stop signal arriving in a process that called
// removePendingFilesOnStopSignals() remove the temporary.
//
// A target that exists and is neither a regular file nor a directory (a
// device, a FIFO) is written through: writePath() is the target itself and
// commit() only forgets it. A directory is refused.
//
// Not thread-safe; one object per output, on one thread.
class FileReplacement {
 public:
  explicit FileReplacement(std::filesystem::path target);
  ~FileReplacement();
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The reason (one line, no path) when the temporary cannot be made.
  std::optional<std::string> create(std::span<const std::filesystem::path> avoid = {});
  // Where the caller writes: the temporary, or the target written through.
  // An unnamed temporary's is a name only this process can use
  // (/proc/self/fd/N): messages name target() instead.
  const std::filesystem::path& writePath() const noexcept { return writePath_; }
  const std::filesystem::path& target() const noexcept { return target_; }
  bool writesThrough() const noexcept { return writesThrough_; }
  // After the caller has closed writePath() successfully: everything of the
  // commit that may fail (flushing to the disk, naming the temporary), so
  // that several outputs are all finished before any is committed. On
  // failure the temporary is removed and the reason returned.
  std::optional<std::string> finish();
  // finish() if not done, then the rename over the target.
  std::optional<std::string> commit();
  // For text and other small outputs: writes `bytes` to writePath() (binary,
  // created or truncated) and closes it; on failure discards.
  std::optional<std::string> write(std::string_view bytes);
  // write(), then commit().
  std::optional<std::string> writeAndCommit(std::string_view bytes);
  // Removes the temporary (nothing for a target written through).
  void discard() noexcept;

 private:
  std::optional<std::string> nameUnnamedFile();

  std::filesystem::path target_;     // as given
  std::filesystem::path resolved_;   // symlinks followed
  std::filesystem::path writePath_;
  std::vector<std::filesystem::path> avoid_;
  bool writesThrough_ = false;
  bool pending_ = false;             // a named temporary of ours exists
  int pendingSlot_ = -1;             // its entry for removal on a stop signal
  int unnamed_ = -1;                 // the unnamed temporary's descriptor
  bool finished_ = false;
};

// Follows symbolic links from `path` to the name of the file they lead to
// (which may not exist yet), made absolute and lexically normal. Nothing
// when the links loop or cannot be read, or when one is another user's link
// in a shared sticky folder (see mayFollowLink in output_file_platform.h).
std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path& path);

// True when `a` and `b` name the same file: the same existing file through
// any links (hard or symbolic), or, for a file that does not exist yet, the
// same resolved name.
bool namesSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// For a program whose outputs all go through FileReplacement: on SIGINT,
// SIGTERM or SIGHUP (the console's close events on Windows) the pending
// temporaries are removed, `message` (one line, kept as given) is written to
// stderr, and the process ends as the signal would end it. SIGPIPE is
// ignored, so a closed pipe is a write error instead. Call once, early.
void removePendingFilesOnStopSignals(const char* message);

}  // namespace howl
