#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Platform layer of FileReplacement (file_replacement.h): the file calls that
// std::filesystem does not offer, and removal of unfinished files when a
// stop signal ends the process.

namespace howl {

enum class NewFile { kCreated, kExists, kFailed };

// Creates `path` as a new empty file, exclusively (never opening a file or a
// link that is already there), with the default permissions, and closes it.
// On kFailed `reason` holds the system's text.
NewFile createNewFile(const std::filesystem::path& path, std::string& reason);

// False when an existing file is not open for writing by this process
// (read-only, or not ours to write).
bool mayWriteExistingFile(const std::filesystem::path& path) noexcept;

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
