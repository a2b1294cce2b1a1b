// The save journal's seam: where the journal folder is, what it and its
// files are (whose, and who may write them), its lock, and reading,
// writing and removing the files in it. One implementation per platform
// (src/platform/posix/JournalFile.cpp, src/platform/windows/JournalFile.cpp);
// what the bytes mean, and whether a folder can be trusted, is decided
// above (core/JournalRecord.h, archive/SaveJournal.h).
//
// Every platform must:
//   - put the folder in the user's own state folder, never in the game's,
//     and never make the home folder itself (or its Windows counterpart);
//   - make the folders on the way when asked, for the user alone where the
//     system has such rights, each made lasting by a flush of the folder
//     that holds it, so that a record written inside them is found after a
//     power cut;
//   - return from a write only once the bytes, and the file's name when the
//     write made the file, are on the disk, since the archive is written
//     right after, trusting the record to be there;
//   - never follow a link at a journal file's name;
//   - tell a folder that is a link (a reparse point on Windows) from one
//     that is not, and give its owner and mode where the system has them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ArchiveFile.h"

namespace Platform {

// The journal's folder, or why there is none: POSIX $XDG_STATE_HOME/korvid
// (an absolute $XDG_STATE_HOME only), else $HOME/.local/state/korvid;
// Windows %LOCALAPPDATA%\Korvid. `home` is the folder that must exist
// already and is never made: $HOME, %LOCALAPPDATA%, or none for a state
// folder named outright. Made by nothing here.
struct JournalPlace {
    std::filesystem::path folder;   // empty: none, for the reason in `why`
    std::filesystem::path home;
    std::string why;
};
JournalPlace journalFolder();

// What a folder or file of the journal is, read without following a link
// at its name.
struct JournalEntryFacts {
    bool exists = false;
    bool link = false;           // a symbolic link; on Windows a reparse point (a junction, a mount point)
    bool expectedKind = false;   // a folder where a folder is asked about, a regular file for a file
    bool ownerKnown = false;     // the system keeps owners and mode bits for it (not on Windows)
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;   // the permission bits (07777)
};
JournalEntryFacts journalFolderFacts(const std::filesystem::path& folder);

// A journal file's bytes and facts; a file that does not exist reads as
// empty. Never follows a link at the name, and never blocks on a FIFO.
struct JournalRead {
    std::vector<std::uint8_t> bytes;
    JournalEntryFacts facts;
    SystemError error;
};
JournalRead readJournalFile(const std::filesystem::path& file);

// Why a folder could not be made: the system's error, or a file (or
// another thing that is no folder) standing where a folder should be, or a
// home folder that does not exist.
struct JournalMake {
    SystemError error;
    std::filesystem::path blocked;   // the path where no folder could be made, when `error` is set
    bool notAFolder = false;         // something else stands at `blocked`
    bool noHome = false;             // `blocked` is the home folder, which is never made
    explicit operator bool() const { return static_cast<bool>(error); }
};
// Makes place.folder and the folders above it that are missing, below
// place.home, each for the user alone and flushed with its parent.
JournalMake makeJournalFolder(const JournalPlace& place);

// Writes bytes at pos of the file in the folder made before, making the
// file when missing (for the user alone), cuts the file to end right after
// them, and flushes the file, and its folder when the file was made.
SystemError writeJournalFile(const std::filesystem::path& file, std::int64_t pos,
                             std::span<const std::uint8_t> bytes);

// Puts bytes in place of the whole file at once: written to a file beside
// it, flushed, renamed over it and the folder flushed, so that a cut at any
// moment leaves the old file or the new one.
SystemError replaceJournalFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Rewrites the one byte at pos in place; flushed when the mark must be
// found after a power cut before what follows it may go ahead.
enum class JournalMark { Flushed, Unflushed };
SystemError markJournalFile(const std::filesystem::path& file, std::int64_t pos, std::uint8_t byte,
                            JournalMark mark);

// Removes the file; one already gone counts as removed.
SystemError removeJournalFile(const std::filesystem::path& file);

// The files in folder whose names isJournalFileName() takes, each with its
// size and when it was last written (any clock, the same one for all); and
// the files a replacement left beside one when cut off. Empty when the
// folder cannot be listed.
struct JournalFileInfo {
    std::filesystem::path path;
    std::int64_t size = 0;
    std::int64_t written = 0;
    bool leftOver = false;   // a replacement's file, never renamed into place
};
std::vector<JournalFileInfo> listJournalFiles(const std::filesystem::path& folder);

// The journal folder's lock, which every run holds while it records,
// marks, settles, undoes or prunes: a record found not done while it is
// free was cut off, never one another run is writing. Held until the
// pointer goes; the system lets go of it when the process ends however.
struct JournalLockHold;
struct JournalLockDeleter {
    void operator()(JournalLockHold* hold) const;
};
using JournalLockPtr = std::unique_ptr<JournalLockHold, JournalLockDeleter>;

enum class JournalLockKind {
    Exclusive,   // to change the journal
    Shared,      // to read it only (--list): takes nothing that could be written
};

struct JournalLock {
    JournalLockPtr held;   // set when taken
    bool busy = false;     // another run held it for the whole wait
    SystemError error;     // the lock could not be asked for
};
// Takes the lock of the folder made before, waiting up to `wait` while
// another run holds it. A shared lock of a folder that holds no lock yet is
// taken at once and holds nothing.
JournalLock lockJournalFolder(const std::filesystem::path& folder, JournalLockKind kind,
                              std::chrono::milliseconds wait);

// The absolute path of the archive, with links resolved where possible:
// the name a new journal file is made from, and a hint to which file a
// journal belongs.
std::string journalKeyPath(const std::filesystem::path& archive);

}   // namespace Platform
