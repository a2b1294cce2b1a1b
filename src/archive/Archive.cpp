#include "archive/Archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folderName = "USECODE";
constexpr std::string_view archiveName = "EUSECODE.FLX";

// Failure sites of validation, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = Console::FaultSegment::archive;
constexpr Console::FaultSite siteLocateVanished{archiveSegment, 0x0110};
constexpr Console::FaultSite siteLocateOpen{archiveSegment, 0x0118};
constexpr Console::FaultSite siteLocateLocked{archiveSegment, 0x0120};
constexpr Console::FaultSite siteLocateReadCount{archiveSegment, 0x0128};
constexpr Console::FaultSite siteLocateReadRecord{archiveSegment, 0x0130};

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The names in dir that match want ignoring case, best first: the exact
// name, then the others in byte order, so the same folder always gives the
// same answer.
std::vector<std::string> caseVariants(const fs::path& dir, std::string_view want)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (sameIgnoringCase(name, want))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [want](const std::string& a, const std::string& b) {
        if ((a == want) != (b == want))
            return a == want;
        return a < b;
    });
    return names;
}

std::int16_t readInt16(const std::uint8_t* bytes)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

std::int32_t readInt32(const std::uint8_t* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[i];
    return static_cast<std::int32_t>(value);
}

// The N bytes at pos, zero where the file ends before them.
template <std::size_t N>
std::array<std::uint8_t, N> bytesAt(std::span<const std::uint8_t> file, std::int64_t pos)
{
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        std::int64_t at = pos + static_cast<std::int64_t>(i);
        if (at < static_cast<std::int64_t>(file.size()))
            out[i] = file[static_cast<std::size_t>(at)];
    }
    return out;
}

int openRetrying(const fs::path& path, int flags)
{
    int fd;
    do
        fd = open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Errors that mean the file system keeps no locks of that kind, so no
// other program can hold one there either.
bool noLocksHere(int err)
{
    // ENOTSUP and EOPNOTSUPP are one value on some systems, two on others.
    const int kinds[] = {ENOLCK, EINVAL, ENOTSUP, EOPNOTSUPP, ENOSYS};
    return std::find(std::begin(kinds), std::end(kinds), err) != std::end(kinds);
}

// The process holding a record lock that clashes with `type`, or 0 when
// none is seen (it may have let go meanwhile).
long recordLockHolder(int fd, short type)
{
    struct flock query {};
    query.l_type = type;
    query.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &query) != 0 || query.l_type == F_UNLCK)
        return 0;
    return static_cast<long>(query.l_pid);
}

std::string errnoText(int err)
{
    return std::strerror(err);
}

LocateResult fatal(int errorNumber, Console::FaultSite site, std::string reason)
{
    return {std::nullopt, Console::Fault{errorNumber, site, std::move(reason)}};
}

// Entry 1027's offset and size as the probe holds them.
std::int32_t probedOffset(const ArchiveProbe& probe)
{
    return readInt32(probe.record.data());
}
std::int32_t probedSize(const ArchiveProbe& probe)
{
    return readInt32(probe.record.data() + 4);
}

}   // namespace

bool isExpectedRelease(const MenuTarget& target)
{
    return target.entryCount == MenuScript::expectedEntryCount &&
           target.scriptSize == MenuScript::expectedScriptSize;
}

std::optional<fs::path> findArchive(const fs::path& gameDir)
{
    std::error_code ec;
    const fs::path exact = gameDir / folderName / archiveName;
    if (fs::is_regular_file(exact, ec))
        return exact;
    std::optional<fs::path> firstExisting;
    if (fs::exists(exact, ec))
        firstExisting = exact;
    for (const std::string& folder : caseVariants(gameDir, folderName)) {
        const fs::path dir = gameDir / folder;
        if (!fs::is_directory(dir, ec))
            continue;
        for (const std::string& name : caseVariants(dir, archiveName)) {
            if (fs::is_regular_file(dir / name, ec))
                return dir / name;
            if (!firstExisting && fs::exists(dir / name, ec))
                firstExisting = dir / name;
        }
    }
    return firstExisting;
}

bool archiveExists(const fs::path& gameDir)
{
    std::optional<fs::path> path = findArchive(gameDir);
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

ArchiveProbe probeBytes(std::span<const std::uint8_t> file)
{
    ArchiveProbe probe;
    probe.entryCount = bytesAt<2>(file, MenuScript::entryCountPosition);
    probe.record = bytesAt<8>(file, MenuScript::recordPosition);
    probe.fileLength = static_cast<std::int64_t>(file.size());
    return probe;
}

bool entryCountAdmitsScript(const std::array<std::uint8_t, 2>& entryCount)
{
    // Entries are numbered from 0: entry 1027 exists only in an archive of
    // more than 1027 entries.
    return readInt16(entryCount.data()) > MenuScript::entryNumber;
}

std::int64_t entryTableEnd(std::int16_t entryCount)
{
    return MenuScript::entryTablePosition + 8 * std::int64_t{entryCount};
}

std::optional<MenuTarget> validateMenuScript(const ArchiveProbe& probe)
{
    if (!entryCountAdmitsScript(probe.entryCount))
        return std::nullopt;
    const std::int16_t count = readInt16(probe.entryCount.data());
    const std::int32_t offset = probedOffset(probe);
    const std::int32_t size = probedSize(probe);
    if (offset >= probe.fileLength || offset < 0)
        return std::nullopt;
    // A script over the header or the table is no script: a save there
    // would overwrite table records, entry 1027's own among them.
    if (offset < entryTableEnd(count))
        return std::nullopt;
    if (size < MenuScript::smallestScriptSize)
        return std::nullopt;
    // Summed in 64 bits: an offset near the 32-bit limit must not wrap round
    // and pass.
    if (std::int64_t{offset} + std::int64_t{size} > probe.fileLength)
        return std::nullopt;
    return MenuTarget{count, offset, size, {}};
}

bool probeMatchesTarget(const ArchiveProbe& probe, const MenuTarget& target)
{
    return readInt16(probe.entryCount.data()) == target.entryCount &&
           probedOffset(probe) == target.scriptOffset && probedSize(probe) == target.scriptSize;
}

std::string shownArchivePath(const fs::path& gameDir, const fs::path& found)
{
    const fs::path relative = found.lexically_relative(gameDir);
    return (relative.empty() ? found : relative).generic_string();
}

int readArchiveAt(int fd, std::int64_t pos, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = pread(fd, out.data() + done, out.size() - done,
                          static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;   // the end of the file: the rest stays zero
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

ArchiveLock lockArchive(int fd, ArchiveAccess access)
{
    ArchiveLock result;
    // A descriptor opened for reading can only take a shared lock, which
    // still clashes with another program's exclusive one.
    const bool exclusive = access == ArchiveAccess::ReadWrite;
    struct flock record {};
    record.l_type = exclusive ? F_WRLCK : F_RDLCK;
    record.l_whence = SEEK_SET;
    record.l_start = 0;
    record.l_len = 0;   // the whole file
    if (fcntl(fd, F_SETLK, &record) != 0) {
        const int err = errno;
        if (err == EACCES || err == EAGAIN) {
            result.heldElsewhere = true;
            result.holderPid = recordLockHolder(fd, record.l_type);
            return result;
        }
        if (!noLocksHere(err)) {
            result.error = err;
            return result;
        }
    }
    int taken;
    do
        taken = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            result.heldElsewhere = true;
            return result;
        }
        if (!noLocksHere(err))
            result.error = err;
    }
    return result;
}

std::string lockedReason(const std::string& shownPath, const ArchiveLock& lock)
{
    std::string reason = shownPath + " is locked by another program";
    if (lock.holderPid > 0)
        reason += " (pid " + std::to_string(lock.holderPid) + ")";
    return reason;
}

ArchiveOpenResult openArchiveFile(const fs::path& path)
{
    // Never O_CREAT: a patcher must not make the file it patches. O_NONBLOCK
    // keeps a FIFO of that name from hanging the open; it changes nothing for
    // a regular file.
    const int common = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    ArchiveOpenResult result;
    int readFd = openRetrying(path, O_RDONLY | common);
    if (readFd < 0) {
        result.error = errno;
        return result;
    }
    struct stat seen {};
    if (fstat(readFd, &seen) != 0) {
        result.error = errno;
        close(readFd);
        return result;
    }
    if (!S_ISREG(seen.st_mode)) {
        close(readFd);
        result.notRegular = true;
        return result;
    }
    // Mode bits that grant no write are the archive's read-only attribute,
    // which holds for every user, the superuser included.
    const OpenedArchive described{
        -1,
        ArchiveAccess::ReadWrite,
        seen.st_size,
        FileIdentity{static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)},
        static_cast<std::uint32_t>(seen.st_mode & 07777),
        static_cast<std::uint32_t>(seen.st_uid)};
    if ((seen.st_mode & 0222) == 0) {
        result.file = described;
        result.file->fd = readFd;
        result.file->access = ArchiveAccess::ReadOnlyFile;
        return result;
    }
    int writeFd = openRetrying(path, O_RDWR | common);
    if (writeFd < 0) {
        const int err = errno;
        if (err == EROFS || err == EACCES) {
            result.file = described;
            result.file->fd = readFd;
            result.file->access =
                err == EROFS ? ArchiveAccess::ReadOnlyFileSystem : ArchiveAccess::ReadOnlyDenied;
            return result;
        }
        close(readFd);
        result.error = err;
        return result;
    }
    close(readFd);
    struct stat now {};
    if (fstat(writeFd, &now) != 0) {
        result.error = errno;
        close(writeFd);
        return result;
    }
    // The second open must reach the file the first one checked.
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
        close(writeFd);
        result.notRegular = true;
        return result;
    }
    result.file = described;
    result.file->fd = writeFd;
    result.file->length = now.st_size;
    return result;
}

LocateResult locateMenuScript(const fs::path& gameDir)
{
    std::optional<fs::path> path = findArchive(gameDir);
    if (!path)
        return fatal(Console::ErrorNumber::FileNotFound, siteLocateVanished,
                     "USECODE/EUSECODE.FLX vanished while it was being checked");
    const std::string shown = shownArchivePath(gameDir, *path);
    ArchiveOpenResult opened = openArchiveFile(*path);
    if (opened.notRegular)
        return {};
    if (!opened.file)
        return fatal(Console::errorNumberForErrno(opened.error), siteLocateOpen,
                     "cannot open " + shown + ": " + errnoText(opened.error));

    // Validation only reads, so a failing close loses nothing; every path
    // below closes before it returns. The locks taken here only test for
    // another program's: the close lets them go. A lock call that fails for
    // another reason is left for the save to report.
    const OpenedArchive file = *opened.file;
    const ArchiveLock lock = lockArchive(file.fd, file.access);
    if (lock.heldElsewhere) {
        close(file.fd);
        return fatal(Console::ErrorNumber::PermissionDenied, siteLocateLocked, lockedReason(shown, lock));
    }

    ArchiveProbe probe;
    probe.fileLength = file.length;
    if (int err = readArchiveAt(file.fd, MenuScript::entryCountPosition, probe.entryCount)) {
        close(file.fd);
        return fatal(Console::errorNumberForErrno(err), siteLocateReadCount,
                     "cannot read " + shown + ": " + errnoText(err));
    }
    if (!entryCountAdmitsScript(probe.entryCount)) {
        close(file.fd);
        return {};
    }
    if (int err = readArchiveAt(file.fd, MenuScript::recordPosition, probe.record)) {
        close(file.fd);
        return fatal(Console::errorNumberForErrno(err), siteLocateReadRecord,
                     "cannot read " + shown + ": " + errnoText(err));
    }
    close(file.fd);
    std::optional<MenuTarget> target = validateMenuScript(probe);
    if (target)
        target->identity = file.identity;
    return {target, std::nullopt};
}
