// The Windows platform's own plumbing, shared by its files and by nothing
// else: system error codes as the fatal report's numbers and words, the
// reading of a refused write open, the long form of a path, and text
// between UTF-8 and UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/ArchiveFile.h"
#include "platform/JournalFile.h"

namespace Platform {

// The fatal report's number for a Windows error code (GetLastError()).
int errorNumberForWindowsError(DWORD code);

// The system's words for the code, without the final full stop and line
// end, e.g. "The process cannot access the file because it is being used
// by another process"; "error N" when the system has none.
std::string windowsErrorText(DWORD code);

// Both of the above for a call that just failed, from GetLastError().
SystemError lastSystemError();
SystemError systemError(DWORD code);

// How the archive can be written, from its attributes and from what its
// open for writing gave (ERROR_SUCCESS: it opened, or was not tried). The
// read-only attribute comes first, as it refuses even an administrator;
// ERROR_ACCESS_DENIED without it is the folder's access rights (the game
// under Program Files), and ERROR_WRITE_PROTECT a write-protected medium.
// Nothing for a code that refuses no writing, which the open reports.
std::optional<ArchiveAccess> writeAccessFor(DWORD attributes, DWORD writeOpenError);

// The long form of a full path, which the file calls take past the old
// limit of 260 characters: C:\dir becomes \\?\C:\dir, \\server\share
// becomes \\?\UNC\server\share. A path already in the long form or
// naming a device (\\.\), and one that is not full, stay as they are.
std::wstring longFormPath(std::wstring_view fullPath);

// What the save journal's seam tells of a folder or file from its
// attributes (INVALID_FILE_ATTRIBUTES: it does not exist): a reparse point
// (a junction, a mount point, a symbolic link) is a link; `wantFolder` says
// which kind is expected. Windows keeps no owner or mode bits here.
JournalEntryFacts journalFactsOf(DWORD attributes, bool wantFolder);

// The OVERLAPPED record that makes a read, write or lock act at a file
// offset, for the archive and the journal alike.
OVERLAPPED overlappedAt(std::int64_t pos);

std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);

}   // namespace Platform
