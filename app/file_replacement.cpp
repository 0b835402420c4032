/*
 * Replaces a file whole. The target is resolved through symbolic links, and new content goes into
 * an unnamed file or a hidden, randomly named temporary beside it. That content is flushed, given
 * the old file's permission bits and renamed over the resolved target. pending_, unnamed_ and a
 * registration slot track the temporary so that discard, the destructor or the stop-signal removal
 * can delete it. Calls run create, then write, then commit (finish, then rename). A target that
 * exists but is not a regular file is written in place instead.
 */
#include "app/file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "app/output_file_platform.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

// The loop below runs kMaxLinkHops + 1 times, following at most one link per pass. If it is still
// following links after that, it reports ELOOP.
constexpr int kMaxLinkHops = 40;
// Each naming loop tries up to 100 random names, skipping collisions and avoided paths, before
// reporting EEXIST.
constexpr int kMaxNameAttempts = 100;
// Room for the temporary's prefix and suffix within a 255-byte file name.
constexpr std::size_t kMaxBaseLength = 200;

// ".NAME.XXXXXX.tmp": hidden, beside the target, six random letters or digits.
fs::path temporaryName(const fs::path& target) {
  // The generator is seeded once per process and shared by every later name.
  static std::mt19937 generator{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the terminating null, so subtracting 2 gives 35, the index of the last
  // character.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  auto base = target.filename().native();
  // With the base cut to 200, the name is at most 1 + 200 + 11 = 212 characters, within the limit.
  if (base.size() > kMaxBaseLength) base.resize(kMaxBaseLength);
  fs::path name(".");
  name += base;
  std::string suffix = ".";
  for (int i = 0; i < 6; ++i) suffix += kAlphabet[pick(generator)];
  suffix += ".tmp";
  name += suffix;
  return target.parent_path() / name;
}

// An avoided path matches when its links resolve to exactly the candidate. An avoided path that
// cannot be resolved never matches.
bool isAvoided(const fs::path& candidate, std::span<const fs::path> avoid) {
  return std::any_of(avoid.begin(), avoid.end(), [&](const fs::path& other) {
    const auto resolved = resolveLinks(other);
    return resolved.has_value() && *resolved == candidate;
  });
}

constexpr const char* kRefusedLink =
    "it is a symbolic link of another user in a shared folder such as /tmp; not followed";

// resolveLinks, with the reason when there is no answer.
std::optional<fs::path> followLinks(const fs::path& path, std::string& reason) {
  std::error_code error;
  fs::path current = fs::absolute(path, error);
  if (error) {
    reason = error.message();
    return std::nullopt;
  }
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    // The folders first, so that a relative link is read from the real folder.
    const fs::path folder = fs::weakly_canonical(current.parent_path(), error);
    if (error) {
      reason = error.message();
      return std::nullopt;
    }
    current = (folder / current.filename()).lexically_normal();
    // A missing final component is not a link and returns as it is, so a target that does not
    // exist yet still resolves.
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    if (!mayFollowLink(current)) {
      reason = kRefusedLink;
      return std::nullopt;
    }
    const fs::path link = fs::read_symlink(current, error);
    if (error) {
      reason = error.message();
      return std::nullopt;
    }
    // A relative link is read from the link's canonical folder. For example, /a/b pointing to ../c
    // becomes /a/../c, which the next pass turns into /c.
    current = link.is_absolute() ? link : folder / link;
  }
  reason = errorText(ELOOP);
  return std::nullopt;
}

}  // namespace

std::string errorText(int error) { return std::generic_category().message(error); }

std::optional<fs::path> resolveLinks(const fs::path& path) {
  std::string unused;
  return followLinks(path, unused);
}

bool namesSameFile(const fs::path& a, const fs::path& b) {
  const auto resolvedA = resolveLinks(a);
  const auto resolvedB = resolveLinks(b);
  if (!resolvedA.has_value() || !resolvedB.has_value()) return false;
  // When sameExistingFile gives an answer it decides. Otherwise the two resolved paths are
  // compared as text.
  if (const auto same = sameExistingFile(*resolvedA, *resolvedB)) return *same;
  return *resolvedA == *resolvedB;
}

FileReplacement::FileReplacement(fs::path target) : target_(std::move(target)) {}

FileReplacement::~FileReplacement() { discard(); }

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      resolved_(std::move(other.resolved_)),
      writePath_(std::move(other.writePath_)),
      avoid_(std::move(other.avoid_)),
      writesThrough_(other.writesThrough_),
      pending_(other.pending_),
      pendingSlot_(other.pendingSlot_),
      unnamed_(other.unnamed_),
      finished_(other.finished_) {
  // The moved-from object keeps no pending file, slot or unnamed handle, so its destructor removes
  // nothing the new object now owns.
  other.pending_ = false;
  other.pendingSlot_ = -1;
  other.unnamed_ = -1;
}

std::optional<std::string> FileReplacement::create(std::span<const fs::path> avoid) {
  // Any earlier temporary is discarded first, so create may be called again on the same object.
  discard();
  writesThrough_ = false;
  std::string refusal;
  const std::optional<fs::path> resolved = followLinks(target_, refusal);
  if (!resolved.has_value()) return refusal;
  resolved_ = *resolved;

  std::error_code error;
  const fs::file_status status = fs::status(resolved_, error);
  if (fs::is_directory(status)) return errorText(EISDIR);
  // An existing target that is neither a folder nor a regular file is written through. write opens
  // it directly, and finish and commit return at once.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    writePath_ = resolved_;
    writesThrough_ = true;
    return std::nullopt;
  }
  if (fs::exists(status)) {
    // Writability is checked only for an existing file.
    if (auto reason = whyNotWritable(resolved_)) return reason;
  }
  avoid_.assign(avoid.begin(), avoid.end());

  // An unnamed file where the file system offers one: nothing to leave
  // behind, whatever ends the process. It gets its name at commit().
  unnamed_ = createUnnamedFile(resolved_.parent_path(), writePath_);
  // A negative result falls back to named temporaries beside the target.
  if (unnamed_ >= 0) return std::nullopt;

  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const fs::path candidate = temporaryName(resolved_);
    // A skipped candidate still uses up one of the attempts.
    if (isAvoided(candidate, avoid_)) continue;
    std::string reason;
    switch (createNewFile(candidate, reason)) {
      case NewFile::kExists:
        continue;
      case NewFile::kFailed:
        return reason;
      case NewFile::kCreated:
        writePath_ = candidate;
        pending_ = true;
        // Registration lets the stop-signal removal delete this file if the process ends before
        // commit or discard.
        pendingSlot_ = registerPendingFile(candidate);
        return std::nullopt;
    }
  }
  return errorText(EEXIST);
}

std::optional<std::string> FileReplacement::nameUnnamedFile() {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const fs::path candidate = temporaryName(resolved_);
    if (isAvoided(candidate, avoid_)) continue;
    std::string reason;
    switch (linkUnnamedFile(unnamed_, candidate, reason)) {
      case NewFile::kExists:
        continue;
      case NewFile::kFailed:
        return reason;
      case NewFile::kCreated:
        // Once the file is linked under a name, its handle is closed and it is tracked like a
        // named temporary from here on.
        closeUnnamedFile(unnamed_);
        unnamed_ = -1;
        writePath_ = candidate;
        pending_ = true;
        pendingSlot_ = registerPendingFile(candidate);
        return std::nullopt;
    }
  }
  return errorText(EEXIST);
}

std::optional<std::string> FileReplacement::finish() {
  // finished_ lets commit call finish again without repeating the flush, permissions and naming.
  if (writesThrough_ || finished_) return std::nullopt;
  // ENOENT is returned when there is no temporary of either kind: create never succeeded, or the
  // temporary was discarded.
  if (!pending_ && unnamed_ < 0) return errorText(ENOENT);
  // The content is flushed before any rename, so the name never points at data that is not yet on
  // disk.
  if (auto reason = flushFileToDisk(writePath_)) {
    discard();
    return reason;
  }
  std::error_code error;
  // A replaced file keeps its permission bits.
  const fs::file_status previous = fs::status(resolved_, error);
  // Only a regular file's bits are copied. A failure to set them is ignored, and the file then
  // keeps the bits it was created with.
  if (fs::is_regular_file(previous)) {
    fs::permissions(writePath_, previous.permissions(), fs::perm_options::replace, error);
  }
  // The unnamed file is linked beside the target, to be renamed over it:
  // the rename is what replaces a file whole.
  if (unnamed_ >= 0) {
    if (auto reason = nameUnnamedFile()) {
      discard();
      return reason;
    }
  }
  finished_ = true;
  return std::nullopt;
}

std::optional<std::string> FileReplacement::commit() {
  if (writesThrough_) return std::nullopt;
  if (auto reason = finish()) return reason;
  std::error_code error;
  // The rename goes to resolved_, not target_, so a symbolic link at target_ stays a link and its
  // target receives the content.
  fs::rename(writePath_, resolved_, error);
  if (error) {
    discard();
    return error.message();
  }
  // After the rename the temporary no longer exists under its own name, so it is unregistered
  // rather than removed.
  pending_ = false;
  finished_ = false;
  unregisterPendingFile(pendingSlot_);
  pendingSlot_ = -1;
  // The folder is flushed so the rename itself is kept on disk. Its result is not checked.
  flushFolderToDisk(resolved_.parent_path());
  return std::nullopt;
}

std::optional<std::string> FileReplacement::write(std::string_view bytes) {
  // Binary mode keeps CR LF bytes exactly as given. "w" truncates whatever an earlier write left.
  std::FILE* file = std::fopen(writePath_.string().c_str(), "wb");
  if (file == nullptr) {
    const int error = errno;
    discard();
    return errorText(error);
  }
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // errno is captured right after each step, before fclose or discard can change it. A short write
  // is reported in preference to a close failure.
  const int writeError = written == bytes.size() ? 0 : errno;
  // The file is closed even after a short write, so its handle is always released.
  const bool closed = std::fclose(file) == 0;
  const int closeError = closed ? 0 : errno;
  if (written != bytes.size() || !closed) {
    discard();
    return errorText(written != bytes.size() ? writeError : closeError);
  }
  return std::nullopt;
}

std::optional<std::string> FileReplacement::writeAndCommit(std::string_view bytes) {
  if (auto reason = write(bytes)) return reason;
  return commit();
}

void FileReplacement::discard() noexcept {
  closeUnnamedFile(unnamed_);
  unnamed_ = -1;
  finished_ = false;
  // Every field is reset, so a second call removes nothing. A written-through target is never
  // removed, because pending_ stays false for it.
  if (!pending_) return;
  std::error_code ignored;
  fs::remove(writePath_, ignored);
  unregisterPendingFile(pendingSlot_);
  pendingSlot_ = -1;
  pending_ = false;
}

void removePendingFilesOnStopSignals(const char* message) { installPendingFileRemoval(message); }

}  // namespace howl
