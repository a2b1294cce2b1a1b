// Finding the usecode archive, and finding and validating the cheat-menu
// script inside it. The validation rules are a pure function over the few
// bytes they need; the file layer below only fetches those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "archive/MenuTarget.h"
#include "console/Fault.h"

// Relative path of the archive as shown on screen.
constexpr std::string_view archiveShownPath = "USECODE\\EUSECODE.FLX";

// Finds the archive under gameDir: the exact path USECODE/EUSECODE.FLX
// first; when that is absent, each path component is matched ignoring ASCII
// case, as the game's own file system would. An exact component is preferred;
// among several case variants the lowest in byte order wins, and a folder
// that does not hold the archive gives way to the next variant. Returns the
// path, or nothing. Throws nothing.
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

// The validation rules over a probe: where the script lies, or nothing when
// it does not lie wholly inside the file or is too small for the patch.
std::optional<MenuTarget> validateMenuScript(const ArchiveProbe& probe);

struct LocateResult {
    std::optional<MenuTarget> target;
    std::optional<Console::Fault> fault;   // set only for a fatal stop
};

// Opens the archive, reads the entry count and, when that passes, the one
// table record, with positioned reads that yield zero past the end;
// validates and closes on every outcome. Neither target nor fault set means
// the archive failed validation (also when it is not a regular file). The
// fault is 70 when another program holds a lock that conflicts with the
// way the archive was opened; an open or read that fails outright is a
// fault with the number its errno maps to. Never changes the file.
LocateResult locateMenuScript(const std::filesystem::path& gameDir = ".");

// How the archive could be opened. It decides what a save may do.
enum class ArchiveAccess {
    ReadWrite,
    ReadOnlyFile,         // its permission bits grant no write: the read-only attribute
    ReadOnlyDenied,       // writing refused to this user (EACCES)
    ReadOnlyFileSystem,   // the file system is mounted read-only (EROFS)
};

struct OpenedArchive {
    int fd = -1;                                   // owned by the caller, who closes it
    ArchiveAccess access = ArchiveAccess::ReadWrite;
    std::int64_t length = 0;                       // the file's length when opened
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
