// Synthetic usecode archives for the tests: only the fields the program
// reads are meaningful, everything else is filler made here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveBytes.h"

struct ArchiveLayout {
    std::int16_t entryCount = 1433;
    std::int32_t scriptSize = 17138;
    // Where the cheat-menu script starts; by default right after the other
    // entries' filler, so the archive is well formed.
    std::optional<std::int32_t> scriptOffset;
    // The file's length; by default the end of the script.
    std::optional<std::int64_t> fileLength;
};

// The option block and count byte the game's script holds for the default
// menu, written out by hand so tests can compare against it.
std::vector<std::uint8_t> defaultMenuBlock();
constexpr std::uint8_t defaultStringCount = 13;

// The archive's bytes: header, entry table with entry 1027 as the layout
// says, filler entries, and the script with the default menu at +274/+425
// where the script is large enough and lies inside the file.
std::vector<std::uint8_t> makeArchiveBytes(const ArchiveLayout& layout = {});

// The default options in reverse order, and their count: the common
// fixture's menu. It opens on the default menu, and a save of any
// selection shows, even of the default menu, since a save writes the
// options in table order.
std::vector<std::string> reversedDefaultNames();
std::vector<std::uint8_t> makeMarkedMenuArchive();

// The option block of 149 bytes holding the names in the order given, then
// the closing "Done" record whose length covers the room left as zeros.
std::vector<std::uint8_t> menuBlockOf(const std::vector<std::string>& names);

// The archive of the layout (the default one unless given) with its option
// block holding the names in the order given, and the count byte `count`
// (the names plus "Done" by default).
std::vector<std::uint8_t> makeMenuArchive(const std::vector<std::string>& names,
                                          std::optional<std::uint8_t> count = std::nullopt,
                                          const ArchiveLayout& layout = {});

// The default archive with its option block and count byte (script +274
// to +425) overwritten by a pattern: a block that does not read as string
// records.
std::vector<std::uint8_t> makeUnreadableMenuArchive();

// The offset the layout puts the script at.
std::int32_t scriptOffsetOf(const ArchiveLayout& layout);

// The archive after C then S: the cleared block, the two bytes after it as
// they were, the count 1. `script` is where entry 1027 lies (by default
// where the default layout puts it).
std::vector<std::uint8_t> clearedAndSaved(std::vector<std::uint8_t> bytes, std::size_t script = 0);

// An archive with entry 1027 at `script` and its menu bytes marked, as
// makeMarkedMenuArchive() does for the usual place.
std::vector<std::uint8_t> markedArchiveAt(std::int32_t script);

// Writes gameDir/USECODE/EUSECODE.FLX (directories made as needed) and
// returns its path.
std::filesystem::path writeArchive(const std::filesystem::path& gameDir,
                                   const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

// A fresh directory under the system's temporary folder, removed with all
// its contents when the value goes out of scope.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// True when the file system under the temporary folder takes names that
// differ only in letter case for one (as macOS and Windows do by default):
// found by making a file and asking for it under its other-case name. The
// tests that keep case variants side by side skip there.
bool fileSystemIgnoresCase();

// Which of the two kinds of lock a ForeignLock takes: a POSIX record lock
// (fcntl) or a flock() lock. On Linux the two do not see each other.
enum class LockKind { Record, Flock };

// A lock on the whole of a file, held by another process (a forked child)
// from construction until destruction. A record lock held by this process
// itself would be invisible to F_GETLK and F_SETLK here. lockType is F_RDLCK
// or F_WRLCK (for a flock: shared or exclusive); the child opens the file
// read-write.
struct ForeignLock {
    ForeignLock(const std::filesystem::path& file, short lockType, LockKind kind = LockKind::Record);
    ~ForeignLock();
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    int pid = -1;
    int releaseFd = -1;
};

// This process's byte counters from /proc/self/io, corrected for the read of
// that file itself, so that the difference of two snapshots is what the code
// between them read and wrote. Empty where the system has no such file.
struct IoCounters {
    std::int64_t bytesRead = 0;
    std::int64_t bytesWritten = 0;
    std::int64_t writeCalls = 0;   // write system calls of any kind, pwrite included
};
std::optional<IoCounters> ioCounters();

// Every regular file under dir, by its path relative to dir, with its
// bytes: two snapshots compare equal when nothing was written, made or
// removed there.
std::map<std::string, std::vector<std::uint8_t>> snapshotFiles(const std::filesystem::path& dir);

// An inotify watch on one file for the events of `mask` (IN_OPEN,
// IN_MODIFY, IN_CLOSE_WRITE ...): what a run did to the archive. fd is -1
// when the watch could not be set up.
struct FileWatch {
    FileWatch(const std::filesystem::path& file, std::uint32_t mask);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // The masks of the events that came since the last look, joined;
    // waits for none.
    std::uint32_t events();
    // Waits up to `timeout` for an event of `mask`, taking those before
    // it; false at the deadline.
    bool await(std::uint32_t mask, std::chrono::milliseconds timeout);
    int fd = -1;
};

// Number of file descriptors this process has open.
int openDescriptorCount();

// Writes gameDir/USECODE/EUSECODE.FLX holding only the entry count and the
// cheat-menu script's table record of the layout, sized to layout.fileLength
// (required) by a hole that reads as zero: the file may be gigabytes long
// and take no room. Returns its path.
std::filesystem::path writeSparseArchive(const std::filesystem::path& gameDir, const ArchiveLayout& layout);
