// The archive file seam: finding USECODE/EUSECODE.FLX in any letter case,
// and opening, locking, reading, patching and flushing it. One
// implementation per platform, chosen by the build: src/platform/posix/
// for every POSIX system, src/platform/windows/ for Windows; the lookup
// by name (ArchiveLookup.cpp) is standard C++ and serves both. Its users
// are the portable validation, save and read-back (src/archive/); nothing
// here knows what the bytes mean.
//
// Every failure comes back as a SystemError: the error number of the fatal
// report that the system's own code maps to, and the system's words for
// it. The callers choose the failure site and write the reason around it.
//
// Every platform must:
//   - never create, extend or truncate the archive: opens take an existing
//     file only, writes lie inside it;
//   - refuse a name that leads to no regular file (a directory, a FIFO, a
//     device) without blocking on it;
//   - take, for a patch, every kind of lock the system's programs use on
//     files (POSIX: record locks and flock() locks, which do not see each
//     other), and tell another program's lock from a failure;
//   - treat a file system that keeps no locks (ENOTSUP, EOPNOTSUPP, ENOLCK
//     and the like) as one where nobody can hold one;
//   - return from flushArchive() only once the bytes are on the disk, the
//     drive's own cache included where the system can empty it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileIdentity.h"

namespace Platform {

// A failed system call as the fatal report needs it. errorNumber 0: none.
struct SystemError {
    int errorNumber = 0;   // the report's number, e.g. 70 for "permission denied"
    std::string text;      // the system's words, e.g. "Permission denied"
    explicit operator bool() const { return errorNumber != 0; }
};

// The path as this system's file calls reach it whatever its length. On
// Windows: the full path (relative to the current folder and drive), in the
// long form that passes the old limit of 260 characters (\\?\C:\...,
// \\?\UNC\server\share\...); a device path (\\.\) stays as it is. On
// POSIX: the path itself. Throws nothing; a path the system cannot make
// full stays as it is.
std::filesystem::path systemPath(const std::filesystem::path& path);

// What a name leads to, following links. Denied when this user may not
// look (a folder on the way cannot be searched), with the system's words in
// *deniedText when asked for; Missing when the system cannot say otherwise.
// Reaches paths of any length.
enum class EntryKind { Missing, RegularFile, Folder, Other, Denied };
EntryKind entryKind(const std::filesystem::path& path, std::string* deniedText = nullptr);

// The names of the entries of folder dir, "." and ".." left out, each as
// entryName() gives it; a name without one is left out too. None when the
// folder cannot be read; when this user may not list it, the system's
// words in *deniedText when asked for. Reaches paths of any length. Throws
// nothing.
std::vector<std::string> folderEntryNames(const std::filesystem::path& dir,
                                          std::string* deniedText = nullptr);

// The path that text in UTF-8 names (an argument of the command line, a
// name the lookup found, a journal file's name): every path made from the
// program's text is made here. On Windows a path made from a narrow string
// reads it in the ANSI code page, where a Cyrillic or CJK folder's name
// has no characters. Bytes that are not UTF-8 stay as they are on POSIX;
// on Windows they are read as the narrow string. Throws nothing.
std::filesystem::path pathFromText(std::string_view utf8);

// The name of a folder entry in UTF-8, for the lookup's comparison; nothing
// for a name that has none (on Windows a name that is not valid UTF-16, a
// lone surrogate, which NTFS allows), so that the lookup passes it over.
// Throws nothing.
std::optional<std::string> entryName(const std::filesystem::path& name);

// True when the archive is found and is a regular file (following links);
// a directory, FIFO or device of that name does not count. Opens nothing.
bool archiveExists(const std::filesystem::path& gameDir = ".");

// Finds the archive under gameDir: the exact path USECODE/EUSECODE.FLX
// first; when that is not a regular file, each path component is matched
// ignoring ASCII case, as the game's own file system would. An exact
// component is preferred; among several case variants the lowest in byte
// order wins, and a folder that does not hold the archive, or a name that is
// no regular file (a directory, a FIFO), gives way to the next candidate.
// Only when no candidate is a regular file is the first that exists
// given, so that validation can refuse it. The path starts with gameDir
// as given, or there is none. The lookup's whole answer holds, besides
// the path, when no regular file was found, the first folder on the way that this user may
// not search or list (gameDir itself or a USECODE folder), with the
// system's words. Then the archive may well be there: "not found" would
// send the user looking in the wrong place. Throws nothing.
struct ArchiveSearch {
    std::optional<std::filesystem::path> path;
    std::filesystem::path deniedFolder;   // empty: every folder could be read
    std::string deniedText;               // e.g. "Permission denied"
};
ArchiveSearch searchArchive(const std::filesystem::path& gameDir = ".");

// The game folder a path given on the command line names: the path itself,
// unless it is a folder named USECODE in any letter case (then the folder
// above it) or an existing EUSECODE.FLX inside one (then the folder two
// up), and it does not hold the archive itself. The folder above is
// absolute; the path itself is returned as given. An empty path is the
// current directory. Throws nothing.
std::filesystem::path resolveGameFolder(const std::filesystem::path& given);

// The platform's own state of an open archive (a descriptor on POSIX, a
// HANDLE on Windows, and what holding off the stop signals saved). Defined
// by each platform's implementation file.
struct ArchiveFile;

// Closes without looking at the result: for every way out on which nothing
// was written. A close whose result counts is closeArchive().
struct ArchiveFileDeleter {
    void operator()(ArchiveFile* file) const;
};
using ArchiveFilePtr = std::unique_ptr<ArchiveFile, ArchiveFileDeleter>;

// How the archive can be written. It decides what a save may do.
enum class ArchiveAccess {
    ReadWrite,
    ReadOnlyFile,         // the read-only attribute: no write permission bit at all
    ReadOnlyDenied,       // writing refused to this user
    ReadOnlyFileSystem,   // the file system (the medium) is read-only
};

// What the open found out about the file, for the checks and the reasons.
struct ArchiveFacts {
    // How a run may write it. For an open of purpose Read, how a run's open
    // would have found it, though the file is open for reading only.
    ArchiveAccess access = ArchiveAccess::ReadWrite;
    std::int64_t length = 0;   // the file's length when opened
    FileIdentity identity;     // device and inode; the volume and file ID on Windows
    std::uint32_t mode = 0;    // the permission bits (07777); on Windows 0444 or 0666
    std::uint32_t owner = 0;   // the owning user's number; 0 where the system has none
};

enum class OpenPurpose {
    Patch,   // read-write unless the file or the system refuses writing, then read-only
    Read,    // read-only whatever the rights: the read-back of --list
};

struct ArchiveOpenResult {
    ArchiveFilePtr file;       // set on success
    ArchiveFacts facts;        // with `file`
    bool notRegular = false;   // the path names no regular file, or changed to another while opening
    SystemError error;         // the open that failed, when neither of the above
    bool examining = false;    // with `error`: the file opened, but asking for its facts failed
};

// Opens the existing file at path, never creating it and never blocking on
// a FIFO of that name. Leaves nothing open unless it returns a file.
ArchiveOpenResult openArchive(const std::filesystem::path& path, OpenPurpose purpose);

// Another program's lock, or a lock call that failed otherwise.
struct ArchiveLock {
    bool heldElsewhere = false;   // another program holds a lock that clashes
    long holderPid = 0;           // its process, when the system tells it; 0: not known
    SystemError error;            // a lock call that failed for another reason
};

// Takes every kind of lock the system has on the whole archive: exclusive
// for ReadWrite access, shared otherwise (a read-only open then clashes
// only with a writer). Kinds the file system does not keep are passed
// over. The locks last until the file is closed; on failure what was
// taken is left to that close.
ArchiveLock lockArchive(ArchiveFile& file, ArchiveAccess access);

// Whether another program holds a lock that would clash with those
// lockArchive() takes for `access`: the read-back's check, which should get
// in the way of a program about to write as little as the system allows.
// Where a kind of lock can be asked about without taking one, it is asked
// and nothing is taken (POSIX: record locks; flock() locks cannot be asked
// about and are not seen). Where no lock can be asked about (Windows), the
// lock lockArchive() would take is taken and let go at once: a byte-range
// lock of either kind is seen, and a program locking the file in that
// instant finds it locked. `error` is never set: a failed query sees
// nothing.
ArchiveLock queryArchiveLocks(ArchiveFile& file, ArchiveAccess access);

// Fills out from the file at pos; bytes past the end of the file are zero.
// Loops over short reads and interruptions.
SystemError readArchiveAt(ArchiveFile& file, std::int64_t pos, std::span<std::uint8_t> out);

// The file's length now.
struct ArchiveLength {
    std::int64_t length = 0;
    SystemError error;
};
ArchiveLength archiveLength(ArchiveFile& file);

// How a positioned write ended.
struct ArchiveWrite {
    SystemError error;         // none: every byte written
    std::size_t written = 0;   // bytes that reached the file before it failed
};

// Writes all of bytes at pos in one system call unless it comes back short,
// when the rest follows. A write that makes no progress is a full disk
// (error 61, with empty text). Writes past the file-size limit fail rather
// than end the program.
ArchiveWrite writeArchiveAt(ArchiveFile& file, std::int64_t pos, std::span<const std::uint8_t> bytes);

// Makes the file system give bytes pos to pos + length their blocks now, so
// a hole of a sparse file cannot fail half-way through the write. "Not
// available here" counts as done.
SystemError reserveArchiveRange(ArchiveFile& file, std::int64_t pos, std::int64_t length);

// The identity of the file the path names now (following links), or
// nothing when it names none: whether a name still leads to the file a
// save wrote.
std::optional<FileIdentity> identityAt(const std::filesystem::path& path);

// The process's file-size limit, when it ends before byte `end`.
std::optional<std::int64_t> fileSizeLimitBefore(std::int64_t end);

// Holds off the stop signals from outside (interrupt, terminate, hang-up,
// quit, suspend; on Windows the console window's close event, as long as
// the system lets its handler wait) until the hold goes, so that a save is
// never cut between its write and its flush, and a run that saved can say
// so before a stop that came meanwhile takes effect, at the release.
// Nothing to hold where the system has no such signals.
struct StopHold;
struct StopHoldDeleter {
    void operator()(StopHold* hold) const;   // releases the stops
};
using StopHoldPtr = std::unique_ptr<StopHold, StopHoldDeleter>;
struct HeldStops {
    StopHoldPtr hold;   // set on success
    SystemError error;
};
HeldStops holdOffStops();

// Flushes the file's bytes to the disk, the drive's cache included where
// the system can (POSIX: fsync, then F_FULLFSYNC where it exists).
SystemError flushArchive(ArchiveFile& file);

// Closes the file and says whether the close lost nothing.
SystemError closeArchive(ArchiveFilePtr file);

// The name of user `owner`, or "" when the system does not know it.
std::string userName(std::uint32_t owner);
// The user the program runs as: 0 the superuser (whom no permission bits
// stop but the read-only attribute); 0 too where the system has no users.
std::uint32_t effectiveUser();

}   // namespace Platform
