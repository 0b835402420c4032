/*
 * Windows side of the platform layer that FileReplacement uses. New files are created exclusively
 * with CreateFileW and CREATE_NEW. Files are compared by volume serial and file index, and data is
 * flushed with FlushFileBuffers. Unnamed files and linking are not offered, so callers fall back
 * to named temporaries. Names registered in a wide-character table are deleted from a console
 * control handler that installPendingFileRemoval adds, which then lets the default handler end the
 * process.
 */
#include <windows.h>

#include <cstring>
#include <system_error>

#include "app/output_file_platform.h"
#include "app/pending_file_table.h"

namespace howl {
namespace {

// The system category's text for a Windows error code such as one from GetLastError.
std::string errorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// add refuses names of 32768 characters or more, so every stored name fits with its terminator.
PendingFileTable<wchar_t, 32768> pendingFiles;
const char* removalMessage = nullptr;

// Runs on a thread the console creates; returning FALSE lets the next
// handler (the default one) end the process.
BOOL WINAPI removePendingAndEnd(DWORD) {
  // Only entries in the ready state are deleted; a failed DeleteFileW is ignored because the
  // process is ending anyway.
  pendingFiles.forEachReady([](const wchar_t* name) { DeleteFileW(name); });
  if (removalMessage != nullptr) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), removalMessage,
              static_cast<DWORD>(std::strlen(removalMessage)), &written, nullptr);
  }
  return FALSE;
}

}  // namespace

NewFile createNewFile(const std::filesystem::path& path, std::string& reason) {
  // CREATE_NEW fails when anything already has the name, and share mode 0 keeps others out while
  // the handle is open.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Both codes count as an existing file, so the caller can try another name instead of giving
    // up.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return NewFile::kExists;
    reason = errorText(error);
    return NewFile::kFailed;
  }
  // The handle is closed at once, so the file stays empty until it is opened again by name.
  CloseHandle(file);
  return NewFile::kCreated;
}

// Windows has no unnamed files: the named temporary is used.
int createUnnamedFile(const std::filesystem::path&, std::filesystem::path&) noexcept { return -1; }

NewFile linkUnnamedFile(int, const std::filesystem::path&, std::string& reason) {
  // Always fails, because createUnnamedFile never returns a descriptor here.
  reason = errorText(ERROR_NOT_SUPPORTED);
  return NewFile::kFailed;
}

void closeUnnamedFile(int) noexcept {}

// Windows folders have no sticky bit, so the rule has nothing to apply to
// (and creating a symbolic link takes a privilege there).
bool mayFollowLink(const std::filesystem::path&) noexcept { return true; }

std::optional<std::string> whyNotWritable(const std::filesystem::path& path) {
  // Only the read-only attribute is consulted. When the lookup itself fails, as for a missing
  // file, its error text is the reason.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return errorText(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return errorText(ERROR_ACCESS_DENIED);
  return std::nullopt;
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> identityOf(const std::filesystem::path& path) {
  // Access 0 with backup semantics lets folders and files in use by others be opened just to read
  // their identity.
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL known = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  if (!known) return std::nullopt;
  return information;
}

}  // namespace

std::optional<bool> sameExistingFile(const std::filesystem::path& a,
                                     const std::filesystem::path& b) noexcept {
  const auto first = identityOf(a);
  const auto second = identityOf(b);
  if (!first.has_value() || !second.has_value()) return std::nullopt;
  // A file's identity is its volume serial plus the 64-bit file index, stored as two halves.
  return first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

std::optional<std::string> flushFileToDisk(const std::filesystem::path& path) {
  // FlushFileBuffers needs write access, and with share mode 0 the open fails while another handle
  // holds the file.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return errorText(GetLastError());
  const BOOL flushed = FlushFileBuffers(file);
  // The error is read before CloseHandle, which may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!flushed) return errorText(error);
  return std::nullopt;
}

// Nothing is done here for the folder.
void flushFolderToDisk(const std::filesystem::path&) noexcept {}

int registerPendingFile(const std::filesystem::path& path) noexcept {
  return pendingFiles.add(path.native());
}

void unregisterPendingFile(int entry) noexcept { pendingFiles.remove(entry); }

void installPendingFileRemoval(const char* message) {
  removalMessage = message;
  // TRUE adds the handler to the console's list.
  SetConsoleCtrlHandler(removePendingAndEnd, TRUE);
}

}  // namespace howl
