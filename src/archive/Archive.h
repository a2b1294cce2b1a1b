// Finding the usecode archive, and finding and validating the cheat-menu
// script inside it. The validation rules are a pure function over the few
// bytes they need; the file layer below only fetches those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/MenuTarget.h"
#include "console/Fault.h"

// Finds the archive under gameDir: the exact path USECODE/EUSECODE.FLX
// first; when that is not a regular file, each path component is matched
// ignoring ASCII case, as the game's own file system would. An exact
// component is preferred; among several case variants the lowest in byte
// order wins, and a folder that does not hold the archive, or a name that is
// no regular file (a directory, a FIFO), gives way to the next candidate.
// Only when no candidate is a regular file is the first that exists
// returned, so that validation can refuse it. Returns the path, or nothing.
// Throws nothing.
std::optional<std::filesystem::path> findArchive(const std::filesystem::path& gameDir = ".");

// True when the archive is found and is a regular file (following symlinks);
// a directory, FIFO or device of that name does not count. Opens nothing
// and reports no failure.
bool archiveExists(const std::filesystem::path& gameDir = ".");

// The few bytes validation reads, as a pure input: zero where the file ends
// before them.
struct ArchiveProbe {
    std::array<std::uint8_t, 2> entryCount{};   // the bytes at 84
    std::array<std::uint8_t, 8> record{};       // entry 1027's table record: offset, size
    std::int64_t fileLength = 0;
};

// Fills a probe from a whole file held in memory.
ArchiveProbe probeBytes(std::span<const std::uint8_t> file);

// True when the entry count admits entry 1027. Validation reads the table
// record only after this holds.
bool entryCountAdmitsScript(const std::array<std::uint8_t, 2>& entryCount);

// The offset where the entry table of an archive of `entryCount` entries
// ends: the header and the table lie before it.
std::int64_t entryTableEnd(std::int16_t entryCount);

// The validation rules over a probe: where the script lies, or nothing when
// it does not lie wholly inside the file, starts before the end of the entry
// table (a save would overwrite the table), or is too small for the patch.
// The target's identity is left empty: the probe does not know the file.
std::optional<MenuTarget> validateMenuScript(const ArchiveProbe& probe);

// True when the probe's entry count and entry 1027's record are the ones
// the target was made from.
bool probeMatchesTarget(const ArchiveProbe& probe, const MenuTarget& target);

// The archive's path below gameDir as found, in its real letter case, for
// the plain lines on standard error: "usecode/EUSECODE.FLX".
std::string shownArchivePath(const std::filesystem::path& gameDir, const std::filesystem::path& found);

struct LocateResult {
    std::optional<MenuTarget> target;
    std::optional<Console::Fault> fault;   // set only for a fatal stop
};

// Opens the archive, reads the entry count and, when that passes, the one
// table record, with positioned reads that yield zero past the end;
// validates and closes on every outcome. Neither target nor fault set means
// the archive failed validation (also when it is not a regular file). The
// fault is 70 when another program holds a lock of either kind (a record
// lock or a flock() lock) that conflicts with the way the archive was
// opened; an open or read that fails outright is a fault with the number
// its errno maps to. Every fault carries its reason. The target carries the
// identity of the file read. Never changes the file.
LocateResult locateMenuScript(const std::filesystem::path& gameDir = ".");

// How the archive could be opened. It decides what a save may do.
enum class ArchiveAccess {
    ReadWrite,
    ReadOnlyFile,         // its permission bits grant no write: the read-only attribute
    ReadOnlyDenied,       // writing refused to this user (EACCES)
    ReadOnlyFileSystem,   // the file system is mounted read-only (EROFS)
};

struct OpenedArchive {
    int fd = -1;   // owned by the caller, who closes it
    ArchiveAccess access = ArchiveAccess::ReadWrite;
    std::int64_t length = 0;   // the file's length when opened
    FileIdentity identity;
    std::uint32_t mode = 0;    // the permission bits
    std::uint32_t owner = 0;   // the owning user's number
};

struct ArchiveOpenResult {
    std::optional<OpenedArchive> file;
    bool notRegular = false;   // the path names no regular file (or it changed while opening)
    int error = 0;             // errno of the open that failed, when neither of the above
};

// Opens the archive file at path the way validation and the save both do:
// never creating it, without blocking on a FIFO, read-write unless its mode
// bits or the system refuse writing, then read-only. Leaves nothing open
// unless it returns a file.
ArchiveOpenResult openArchiveFile(const std::filesystem::path& path);

// Fills out from the file at pos, zero past the end of the file. Returns 0,
// or the errno of a read that failed.
int readArchiveAt(int fd, std::int64_t pos, std::span<std::uint8_t> out);

// The outcome of taking the archive's locks.
struct ArchiveLock {
    bool heldElsewhere = false;   // another program holds a lock that clashes
    long holderPid = 0;           // its process, when a record lock tells it; 0: not known
    int error = 0;                // errno of a lock call that failed otherwise
};

// Takes both kinds of lock this system has on the whole archive: a record
// lock (fcntl) and a flock() lock, which programs use apart and which do not
// see each other. Exclusive for a read-write descriptor, shared otherwise, so
// a read-only open clashes only with a writer. Where the file system keeps no
// locks of a kind, that kind is passed over. The locks last until the
// descriptor is closed; on failure what was taken is left to that close.
ArchiveLock lockArchive(int fd, ArchiveAccess access);

// "locked by another program (pid 1234)", or without the pid when unknown.
std::string lockedReason(const std::string& shownPath, const ArchiveLock& lock);
