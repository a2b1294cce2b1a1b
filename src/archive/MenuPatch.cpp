#include "archive/MenuPatch.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/Archive.h"

namespace {

// Every string record frames its text with four bytes: 0x0D, the length
// (two bytes) and the terminator. The closing record takes the room the
// option records leave.
constexpr std::size_t recordFraming = 4;
static_assert(optionBlockSize == optionBudget + recordFraming + 4, "the closing \"Done\" record takes 8 bytes");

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
constexpr Console::FaultSite siteSaveBlock{archiveSegment, 0x0260};
constexpr Console::FaultSite siteSaveCount{archiveSegment, 0x0268};
constexpr Console::FaultSite siteSaveFlush{archiveSegment, 0x0270};
constexpr Console::FaultSite siteSaveClose{archiveSegment, 0x0278};

Console::Fault fault(int errorNumber, Console::FaultSite site)
{
    return Console::Fault{errorNumber, site};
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

// Writes all of bytes at pos. Returns 0, or the error number of the fatal
// stop: a write that makes no progress is a full disk.
int writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::int64_t pos)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Console::errorNumberForErrno(errno);
        }
        if (n == 0)
            return Console::ErrorNumber::DiskFull;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int flush(int fd)
{
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return Console::errorNumberForErrno(errno);
    }
    return 0;
}

}  // namespace

std::array<std::uint8_t, optionBlockSize> buildOptionBlock(const MenuSelection& selection, const OptionTable& table)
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

std::optional<Console::Fault> writeMenuPatch(const MenuTarget& target, const MenuSelection& selection,
                                             const OptionTable& table, const std::filesystem::path& gameDir)
{
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return fault(Console::ErrorNumber::FileNotFound, siteSaveVanished);
    ArchiveOpenResult opened = openArchiveFile(*path);
    if (opened.notRegular)
        return fault(Console::ErrorNumber::FileNotFound, siteSaveNotRegular);
    if (!opened.file)
        return fault(Console::errorNumberForErrno(opened.error), siteSaveOpen);
    Descriptor file(opened.file->fd);
    const ArchiveAccess access = opened.file->access;

    // Held until the close, so no other program that locks sees the script
    // half-written. A descriptor opened for reading can only take a read
    // lock, which still clashes with another program's write lock.
    struct flock lock{};
    lock.l_type = access == ArchiveAccess::ReadWrite ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;   // the whole file
    if (fcntl(file.fd, F_SETLK, &lock) != 0) {
        const int err = errno;
        if (err == EACCES || err == EAGAIN)
            return fault(Console::ErrorNumber::PermissionDenied, siteSaveLocked);
        // Where the file system keeps no locks, no other program can hold one.
        if (err != ENOLCK && err != EINVAL && err != EOPNOTSUPP)
            return fault(Console::errorNumberForErrno(err), siteSaveLock);
    }

    struct stat now{};
    if (fstat(file.fd, &now) != 0)
        return fault(Console::errorNumberForErrno(errno), siteSaveStat);
    // The archive may have been cut short since validation; writing would
    // then extend it instead of patching the script.
    if (now.st_size < std::int64_t{target.scriptOffset} + std::int64_t{target.scriptSize})
        return fault(Console::ErrorNumber::PastEndOfFile, siteSaveShrunk);

    // A descriptor opened for reading would refuse the first write: the save
    // stops here, before any byte is written.
    if (access == ArchiveAccess::ReadOnlyFileSystem)
        return fault(Console::ErrorNumber::PermissionDenied, siteSaveWriteProtected);
    if (access != ArchiveAccess::ReadWrite)
        return fault(Console::ErrorNumber::AccessError, siteSaveReadOnly);

    const auto block = buildOptionBlock(selection, table);
    const std::uint8_t count = static_cast<std::uint8_t>(selection.stringCount);

    sigset_t stops;
    sigset_t saved;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&stops, number);
    if (sigprocmask(SIG_BLOCK, &stops, &saved) != 0)
        return fault(Console::errorNumberForErrno(errno), siteSaveSignals);
    const std::int64_t scriptStart = target.scriptOffset;
    Console::FaultSite site = siteSaveBlock;
    int err = writeAllAt(file.fd, block, scriptStart + MenuScript::blockOffset);
    if (err == 0) {
        site = siteSaveCount;
        err = writeAllAt(file.fd, std::span(&count, 1), scriptStart + MenuScript::countOffset);
    }
    if (err == 0) {
        site = siteSaveFlush;
        err = flush(file.fd);
    }
    // A stop signal that came meanwhile is delivered here, after the flush.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (err != 0)
        return fault(err, site);

    // A close that fails may have lost written bytes: that is no success.
    if (close(file.release()) != 0)
        return fault(Console::errorNumberForErrno(errno), siteSaveClose);
    return std::nullopt;
}
