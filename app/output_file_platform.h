#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Platform layer of FileReplacement (file_replacement.h): the file calls that
// std::filesystem does not offer, and removal of unfinished files when a
// stop signal ends the process.

namespace howl {

// The system's text for an errno value.
std::string errorText(int error);

enum class NewFile { kCreated, kExists, kFailed };

// Creates `path` as a new empty file, exclusively (never opening a file or a
// link that is already there), with the default permissions, and closes it.
// On kFailed `reason` holds the system's text.
NewFile createNewFile(const std::filesystem::path& path, std::string& reason);

// An unnamed file in `folder`, open for writing, that no other process sees
// and that vanishes with the last descriptor (so with the process, however
// it ends) unless it is linked into the folder: its descriptor, or -1 where
// the platform or the file system offers none. `writePath` is set to a name
// by which any library can open the same file.
int createUnnamedFile(const std::filesystem::path& folder, std::filesystem::path& writePath) noexcept;
// Gives the unnamed file the name `path`, which must not exist yet.
NewFile linkUnnamedFile(int descriptor, const std::filesystem::path& path, std::string& reason);
void closeUnnamedFile(int descriptor) noexcept;

// False when the symbolic link `link` must not be followed: it lies in a
// folder that is sticky and writable by everyone (like /tmp), and neither
// the caller nor the folder's owner owns it. A link planted there by
// another user could otherwise send the caller's output over a file of the
// caller's (the kernel's protected-symlinks rule, applied whatever the
// system's setting).
bool mayFollowLink(const std::filesystem::path& link) noexcept;

// Why an existing file is not open for writing by this process (read-only,
// on a read-only file system, or not ours to write); nothing when it is.
std::optional<std::string> whyNotWritable(const std::filesystem::path& path);

// Whether two existing files (of any kind: devices and FIFOs too) are one.
// Nothing when either cannot be examined.
std::optional<bool> sameExistingFile(const std::filesystem::path& a,
                                     const std::filesystem::path& b) noexcept;

// Flushes a closed file's data, then (separately) its folder's entry, to the
// disk. The reason when the file's data cannot be flushed.
std::optional<std::string> flushFileToDisk(const std::filesystem::path& path);
void flushFolderToDisk(const std::filesystem::path& folder) noexcept;

// A fixed table of files to remove when a stop signal ends the process.
// Registering returns the entry, or -1 when the table is full or the name too
// long (the file is then only removed by the normal paths).
int registerPendingFile(const std::filesystem::path& path) noexcept;
void unregisterPendingFile(int entry) noexcept;
void installPendingFileRemoval(const char* message);

}  // namespace howl
