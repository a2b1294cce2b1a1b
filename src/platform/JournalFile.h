// The save journal's seam: where the journal folder is, and reading,
// writing and removing the files in it. One implementation per platform
// (src/platform/posix/JournalFile.cpp, src/platform/windows/JournalFile.cpp);
// what the bytes mean is the core's (core/JournalRecord.h).
//
// Every platform must:
//   - put the folder in the user's own state folder, never in the game's;
//   - make the folder (and those above it) when a write needs it, readable
//     by the user alone where the system has such rights;
//   - return from a write only once the bytes and the file's name are on
//     the disk (POSIX: fsync of the file and of its folder), since the
//     archive is written right after, trusting the record to be there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ArchiveFile.h"

namespace Platform {

// The journal's folder, or why there is none: POSIX $XDG_STATE_HOME/korvid
// (an absolute $XDG_STATE_HOME only), else $HOME/.local/state/korvid;
// Windows %LOCALAPPDATA%\Korvid. Made by nothing here.
struct JournalPlace {
    std::filesystem::path folder;   // empty: none, for the reason in `why`
    std::string why;
};
JournalPlace journalFolder();

// A journal file's bytes; a file that does not exist reads as empty.
struct JournalRead {
    std::vector<std::uint8_t> bytes;
    SystemError error;
};
JournalRead readJournalFile(const std::filesystem::path& file);

// Writes bytes at pos of the file, making the file and its folders when
// missing, cuts the file to end right after them, and flushes the file and
// its folder. A failure leaves the archive's state to the caller: nothing
// here touches it.
SystemError writeJournalFile(const std::filesystem::path& file, std::int64_t pos,
                             std::span<const std::uint8_t> bytes);

// Rewrites the one byte at pos in place, and flushes the file.
SystemError markJournalFile(const std::filesystem::path& file, std::int64_t pos, std::uint8_t byte);

// Removes the file; one already gone counts as removed.
SystemError removeJournalFile(const std::filesystem::path& file);

// The journal files in folder (the names made by journalFileName()), each
// with its size and when it was last written (any clock, but the same one
// for all). Empty when the folder cannot be listed.
struct JournalFileInfo {
    std::filesystem::path path;
    std::int64_t size = 0;
    std::int64_t written = 0;
};
std::vector<JournalFileInfo> listJournalFiles(const std::filesystem::path& folder);

// The absolute path of the archive, with links resolved where possible:
// the key its journal file is named by.
std::string journalKeyPath(const std::filesystem::path& archive);

}   // namespace Platform
