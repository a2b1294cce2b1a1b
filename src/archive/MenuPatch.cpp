#include "archive/MenuPatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every string record frames its text with four bytes: 0x0D, the length
// (two bytes) and the terminator. The closing record takes the room the
// option records leave.
constexpr std::size_t recordFraming = 4;
static_assert(optionBlockSize == optionBudget + recordFraming + 4,
              "the closing \"Done\" record takes 8 bytes");

// Failure sites of the save, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = Console::FaultSegment::archive;
constexpr Console::FaultSite siteSaveVanished{archiveSegment, 0x0210};
constexpr Console::FaultSite siteSaveNotRegular{archiveSegment, 0x0218};
constexpr Console::FaultSite siteSaveOpen{archiveSegment, 0x0220};
constexpr Console::FaultSite siteSaveLocked{archiveSegment, 0x0228};
constexpr Console::FaultSite siteSaveLock{archiveSegment, 0x0230};
constexpr Console::FaultSite siteSaveStat{archiveSegment, 0x0238};
constexpr Console::FaultSite siteSaveShrunk{archiveSegment, 0x0240};
constexpr Console::FaultSite siteSaveWriteProtected{archiveSegment, 0x0248};
constexpr Console::FaultSite siteSaveReadOnly{archiveSegment, 0x0250};
constexpr Console::FaultSite siteSaveSignals{archiveSegment, 0x0258};
constexpr Console::FaultSite siteSaveWrite{archiveSegment, 0x0260};
constexpr Console::FaultSite siteSaveFlush{archiveSegment, 0x0270};
constexpr Console::FaultSite siteSaveClose{archiveSegment, 0x0278};
constexpr Console::FaultSite siteSaveReplaced{archiveSegment, 0x0280};
constexpr Console::FaultSite siteSaveReadTable{archiveSegment, 0x0288};
constexpr Console::FaultSite siteSaveTableChanged{archiveSegment, 0x0290};
constexpr Console::FaultSite siteSaveReadBetween{archiveSegment, 0x0298};
constexpr Console::FaultSite siteSaveSizeLimit{archiveSegment, 0x02A0};
constexpr Console::FaultSite siteSaveReserve{archiveSegment, 0x02A8};

Console::Fault fault(int errorNumber, Console::FaultSite site, std::string reason)
{
    return Console::Fault{errorNumber, site, std::move(reason)};
}

std::string errnoText(int err)
{
    return std::strerror(err);
}

std::string octal(std::uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The name of user `uid`, or "" when the system does not know it.
std::string userName(std::uint32_t uid)
{
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

// Appends one string record at `at`: 0x0D, the length (16-bit
// little-endian), the text, then zero bytes up to the length, then 0x00.
// The block starts zeroed, so the zero bytes are already there.
void putRecord(std::span<std::uint8_t> block, std::size_t& at, std::string_view text, std::size_t length)
{
    block[at++] = 0x0D;
    block[at++] = static_cast<std::uint8_t>(length & 0xFF);
    block[at++] = static_cast<std::uint8_t>(length >> 8);
    std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    at += length + 1;
}

// Closes on every way out of the save unless release() took the descriptor
// over for a close whose result counts.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int release()
    {
        int value = fd;
        fd = -1;
        return value;
    }
};

// How a write of the save range ended.
struct WriteOutcome {
    int errorNumber = 0;       // 0: every byte written
    int err = 0;               // errno of the failing call; 0 for no progress
    std::size_t written = 0;   // bytes that reached the file before it failed
};

// Writes all of bytes at pos in as few calls as the system allows: one,
// unless it comes back short, when the rest follows. A write that makes no
// progress is a full disk.
WriteOutcome writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::int64_t pos)
{
    WriteOutcome outcome;
    while (outcome.written < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + outcome.written, bytes.size() - outcome.written,
                           static_cast<off_t>(pos) + static_cast<off_t>(outcome.written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            outcome.err = errno;
            outcome.errorNumber = Console::errorNumberForErrno(errno);
            return outcome;
        }
        if (n == 0) {
            outcome.errorNumber = Console::ErrorNumber::DiskFull;
            return outcome;
        }
        outcome.written += static_cast<std::size_t>(n);
    }
    return outcome;
}

// Returns 0, or the errno of a flush that failed.
int flush(int fd)
{
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
#ifdef F_FULLFSYNC
    // fsync leaves the bytes in the drive's own cache here; this empties it
    // too, where the file system can.
    if (fcntl(fd, F_FULLFSYNC) != 0 && errno != ENOTSUP && errno != EINVAL)
        return errno;
#endif
    return 0;
}

// The file-size limit this process runs under, when one stops a write that
// ends at `end`.
std::optional<std::int64_t> sizeLimitBefore(std::int64_t end)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    if (static_cast<std::uint64_t>(limit.rlim_cur) >= static_cast<std::uint64_t>(end))
        return std::nullopt;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

// Makes the file system give the range its blocks now, so a hole in a
// sparse file cannot fail half-way through the write. Returns 0, or the
// error that refused it; "not available here" counts as done, since the
// range then simply is written as before.
int reserveRange(int fd, std::int64_t pos, std::int64_t length)
{
    int err;
    do
        err = posix_fallocate(fd, static_cast<off_t>(pos), static_cast<off_t>(length));
    while (err == EINTR);
    if (err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == ENOSYS)
        return 0;
    return err;
}

std::string unflushedReason(const std::string& shown, int err)
{
    return "the menu was written to " + shown + " but may not be flushed to the disk (" + errnoText(err) +
           "); check the disk, then save again";
}

}   // namespace

std::array<std::uint8_t, optionBlockSize> buildOptionBlock(const MenuSelection& selection,
                                                           const OptionTable& table)
{
    std::array<std::uint8_t, optionBlockSize> block{};
    const std::string_view done = table.names[doneOption - 1];
    const std::size_t optionRoom = optionBlockSize - (done.size() + recordFraming);
    std::size_t at = 0;
    for (int i = 1; i <= optionCount; ++i) {
        if (!isSelected(selection, i))
            continue;
        const std::string_view name = table.names[static_cast<std::size_t>(i - 1)];
        if (at + name.size() + recordFraming > optionRoom)
            continue;
        putRecord(block, at, name, name.size());
    }
    // The room the options leave is carried inside the closing record as
    // zero bytes its length covers; the script's reader skips them with it.
    putRecord(block, at, done, optionBlockSize - at - recordFraming);
    return block;
}

std::array<std::uint8_t, MenuScript::saveRangeSize>
buildSaveRange(const std::array<std::uint8_t, optionBlockSize>& block,
               const std::array<std::uint8_t, 2>& between, std::uint8_t stringCount)
{
    static_assert(MenuScript::blockOffset + optionBlockSize + 2 == MenuScript::countOffset,
                  "two bytes lie between the block and the count byte");
    std::array<std::uint8_t, MenuScript::saveRangeSize> range{};
    auto at = std::copy(block.begin(), block.end(), range.begin());
    at = std::copy(between.begin(), between.end(), at);
    *at = stringCount;
    return range;
}

std::string writeRefusedReason(std::string_view shownPath, const WriteRefusal& refusal)
{
    const std::string shown(shownPath);
    const bool owned = refusal.user == refusal.owner;
    const std::string owner =
        refusal.ownerName.empty() ? "user " + std::to_string(refusal.owner) : refusal.ownerName;
    switch (refusal.access) {
    case ArchiveAccess::ReadOnlyFileSystem:
        return shown + " is on a file system mounted read-only; mount it for writing to save";
    case ArchiveAccess::ReadOnlyFile:
        // Only the owner (or the superuser) may change the mode bits.
        if (owned || refusal.user == 0)
            return shown + " is read-only; make it writable to save";
        return shown + " is read-only and belongs to " + owner + "; only its owner can make it writable";
    case ArchiveAccess::ReadOnlyDenied:
        if (!owned)
            return shown + " belongs to " + owner + " and this user may not write it (mode " +
                   octal(refusal.mode) + "); save as " + owner + " or change its owner";
        if ((refusal.mode & 0200) == 0)
            return shown + " is not writable by its owner (mode " + octal(refusal.mode) +
                   "); make it writable to save (chmod u+w " + shown + ")";
        return "writing " + shown + " is refused to this user by a rule beyond its mode bits (mode " +
               octal(refusal.mode) + "), such as an access list or a security policy";
    case ArchiveAccess::ReadWrite: break;
    }
    return {};
}

std::string writeFailedReason(std::string_view shownPath, std::size_t written, int err)
{
    const std::string shown(shownPath);
    const std::string cause = err ? errnoText(err) : "the disk took no more bytes";
    if (written == 0)
        return "writing " + shown + " failed (" + cause + "); nothing written";
    return shown + " may be damaged: the save stopped after " + std::to_string(written) + " of " +
           std::to_string(MenuScript::saveRangeSize) + " bytes (" + cause +
           "); put your copy back (cp YOUR-COPY " + shown + ")";
}

std::optional<Console::Fault> writeMenuPatch(const MenuTarget& target, const MenuSelection& selection,
                                             const OptionTable& table, const std::filesystem::path& gameDir)
{
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return fault(Console::ErrorNumber::FileNotFound, siteSaveVanished,
                     "USECODE/EUSECODE.FLX is gone since the menu opened; nothing written");
    const std::string shown = shownArchivePath(gameDir, *path);
    ArchiveOpenResult opened = openArchiveFile(*path);
    if (opened.notRegular)
        return fault(Console::ErrorNumber::FileNotFound, siteSaveNotRegular,
                     shown + " is no longer a regular file; nothing written");
    if (!opened.file)
        return fault(Console::errorNumberForErrno(opened.error), siteSaveOpen,
                     "cannot open " + shown + ": " + errnoText(opened.error) + "; nothing written");
    Descriptor file(opened.file->fd);
    const OpenedArchive& found = *opened.file;

    // Held until the close, so that no other program that locks, with
    // either kind of lock, sees the script half-written.
    const ArchiveLock lock = lockArchive(file.fd, found.access);
    if (lock.heldElsewhere)
        return fault(Console::ErrorNumber::PermissionDenied, siteSaveLocked,
                     lockedReason(shown, lock) + "; nothing written");
    if (lock.error)
        return fault(Console::errorNumberForErrno(lock.error), siteSaveLock,
                     "cannot lock " + shown + ": " + errnoText(lock.error) + "; nothing written");

    // The name may lead elsewhere now: another archive renamed over it, or
    // a case variant left after the exact name went. Its entry 1027 lies
    // somewhere else, if anywhere.
    if (found.identity != target.identity)
        return fault(Console::ErrorNumber::FileNotFound, siteSaveReplaced,
                     shown + " is not the file that was checked when the menu opened; nothing written");

    struct stat now {};
    if (fstat(file.fd, &now) != 0) {
        const int statErr = errno;
        return fault(Console::errorNumberForErrno(statErr), siteSaveStat,
                     "cannot examine " + shown + ": " + errnoText(statErr) + "; nothing written");
    }
    // Cut short since validation, the file would grow by the write instead
    // of being patched. Under the lock this length holds for every program
    // that locks; the range lies before it.
    const std::int64_t scriptEnd = std::int64_t{target.scriptOffset} + std::int64_t{target.scriptSize};
    if (now.st_size < scriptEnd)
        return fault(Console::ErrorNumber::PastEndOfFile, siteSaveShrunk,
                     shown + " is now " + std::to_string(now.st_size) +
                         " bytes long, shorter than its menu script, which ends at " +
                         std::to_string(scriptEnd) + "; nothing written");

    // The same file, rewritten in place, may no longer put the script there.
    ArchiveProbe probe;
    probe.fileLength = now.st_size;
    int err = readArchiveAt(file.fd, MenuScript::entryCountPosition, probe.entryCount);
    if (err == 0)
        err = readArchiveAt(file.fd, MenuScript::recordPosition, probe.record);
    if (err != 0)
        return fault(Console::errorNumberForErrno(err), siteSaveReadTable,
                     "cannot read " + shown + ": " + errnoText(err) + "; nothing written");
    if (!probeMatchesTarget(probe, target))
        return fault(Console::ErrorNumber::FileNotFound, siteSaveTableChanged,
                     shown + " changed since it was checked: its entry table no longer puts the menu script "
                             "where it was; nothing written");

    // A descriptor opened for reading would refuse the write: the save
    // stops here, before any byte is written.
    if (found.access != ArchiveAccess::ReadWrite) {
        const WriteRefusal refusal{found.access, found.mode, found.owner, userName(found.owner),
                                   static_cast<std::uint32_t>(geteuid())};
        return fault(
            found.access == ArchiveAccess::ReadOnlyFileSystem ? Console::ErrorNumber::PermissionDenied
                                                              : Console::ErrorNumber::AccessError,
            found.access == ArchiveAccess::ReadOnlyFileSystem ? siteSaveWriteProtected : siteSaveReadOnly,
            writeRefusedReason(shown, refusal));
    }

    const std::int64_t rangeStart = std::int64_t{target.scriptOffset} + MenuScript::blockOffset;
    const std::int64_t rangeEnd = rangeStart + MenuScript::saveRangeSize;
    std::array<std::uint8_t, 2> between{};
    if (int readErr = readArchiveAt(file.fd, rangeStart + std::int64_t{optionBlockSize}, between))
        return fault(Console::errorNumberForErrno(readErr), siteSaveReadBetween,
                     "cannot read " + shown + ": " + errnoText(readErr) + "; nothing written");
    const auto range = buildSaveRange(buildOptionBlock(selection, table), between,
                                      static_cast<std::uint8_t>(selection.stringCount));

    // A write past the limit would stop part-way; refused whole, it is a
    // full disk with nothing written.
    if (std::optional<std::int64_t> limit = sizeLimitBefore(rangeEnd))
        return fault(Console::ErrorNumber::DiskFull, siteSaveSizeLimit,
                     "the file-size limit (ulimit -f) of " + std::to_string(*limit) +
                         " bytes stops short of " + shown + "'s menu, which ends at byte " +
                         std::to_string(rangeEnd) + "; raise it to save; nothing written");
    if (int reserveErr = reserveRange(file.fd, rangeStart, MenuScript::saveRangeSize)) {
        const bool full = Console::errorNumberForErrno(reserveErr) == Console::ErrorNumber::DiskFull;
        return fault(Console::errorNumberForErrno(reserveErr), siteSaveReserve,
                     (full ? "no room on the disk for " : "cannot reserve the room on the disk for ") +
                         shown + "'s menu (" + errnoText(reserveErr) + "); nothing written");
    }

    sigset_t stops;
    sigset_t saved;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&stops, number);
    if (sigprocmask(SIG_BLOCK, &stops, &saved) != 0) {
        const int maskErr = errno;
        return fault(Console::errorNumberForErrno(maskErr), siteSaveSignals,
                     "cannot hold off stop signals for the save: " + errnoText(maskErr) +
                         "; nothing written");
    }
    // Should the limit shrink meanwhile, the write fails with EFBIG rather
    // than ending the program with a half-written range.
    struct sigaction ignoreLimit {};
    struct sigaction savedLimit {};
    ignoreLimit.sa_handler = SIG_IGN;
    sigemptyset(&ignoreLimit.sa_mask);
    const bool limitIgnored = sigaction(SIGXFSZ, &ignoreLimit, &savedLimit) == 0;
    const WriteOutcome written = writeAllAt(file.fd, range, rangeStart);
    const int flushErr = written.errorNumber == 0 ? flush(file.fd) : 0;
    if (limitIgnored)
        sigaction(SIGXFSZ, &savedLimit, nullptr);
    // A stop signal that came meanwhile is delivered here, after the flush.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (written.errorNumber != 0)
        return fault(written.errorNumber, siteSaveWrite,
                     writeFailedReason(shown, written.written, written.err));
    if (flushErr != 0)
        return fault(Console::errorNumberForErrno(flushErr), siteSaveFlush, unflushedReason(shown, flushErr));

    // A close that fails may have lost written bytes: that is no success.
    if (close(file.release()) != 0) {
        const int closeErr = errno;
        return fault(Console::errorNumberForErrno(closeErr), siteSaveClose, unflushedReason(shown, closeErr));
    }
    return std::nullopt;
}
