// The archive file seam on POSIX: open(2) without O_CREAT, record locks
// and flock() locks, pread/pwrite at exact offsets, posix_fallocate, and
// fsync followed by F_FULLFSYNC where the system has it.
#include "platform/ArchiveFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Fault.h"
#include "platform/posix/SystemError.h"

namespace fs = std::filesystem;

struct Platform::ArchiveFile {
    int fd = -1;
};

// What holdOffStops() changed, for the release to put back.
struct Platform::StopHold {
    sigset_t savedMask{};
    bool limitIgnored = false;
    struct sigaction savedLimit {};
};

namespace Platform {

namespace {

int openRetrying(const fs::path& path, int flags)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ArchiveFilePtr adopt(int fd)
{
    ArchiveFilePtr file(new ArchiveFile);
    file->fd = fd;
    return file;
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

// A descriptor opened for reading can only take a shared record lock,
// which still clashes with another program's exclusive one.
short recordLockType(ArchiveAccess access)
{
    return access == ArchiveAccess::ReadWrite ? F_WRLCK : F_RDLCK;
}

// Never O_CREAT: a patcher must not make the file it patches. O_NONBLOCK
// keeps a FIFO of that name from hanging the open; it changes nothing for
// a regular file.
constexpr int openFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

FileIdentity identityOf(const struct stat& seen)
{
    return FileIdentity{static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
}

// What the file's status tells of an archive just opened.
ArchiveFacts factsOf(const struct stat& seen)
{
    ArchiveFacts facts;
    facts.length = seen.st_size;
    facts.identity = identityOf(seen);
    facts.mode = static_cast<std::uint32_t>(seen.st_mode & 07777);
    facts.owner = static_cast<std::uint32_t>(seen.st_uid);
    // Mode bits that grant no write are the archive's read-only attribute,
    // which holds for every user, the superuser included.
    if ((seen.st_mode & 0222) == 0)
        facts.access = ArchiveAccess::ReadOnlyFile;
    return facts;
}

// Opens for writing the file that `reading` holds and `seen` describes,
// and puts it in result in place of `reading`; when this user or the file
// system refuses writing, result keeps `reading` and says why in its facts.
void openForWriting(const fs::path& path, ArchiveFilePtr reading, const struct stat& seen,
                    ArchiveOpenResult& result)
{
    int writeFd = openRetrying(path, O_RDWR | openFlags);
    if (writeFd < 0) {
        const int err = errno;
        if (err == EROFS || err == EACCES) {
            result.facts.access =
                err == EROFS ? ArchiveAccess::ReadOnlyFileSystem : ArchiveAccess::ReadOnlyDenied;
            result.file = std::move(reading);
            return;
        }
        result.error = systemError(err);
        return;
    }
    reading.reset();
    ArchiveFilePtr writing = adopt(writeFd);
    struct stat now {};
    if (fstat(writeFd, &now) != 0) {
        result.error = systemError(errno);
        result.examining = true;
        return;
    }
    // The second open must reach the file the first one checked.
    if (identityOf(now) != identityOf(seen)) {
        result.notRegular = true;
        return;
    }
    result.facts.length = now.st_size;
    result.file = std::move(writing);
}

}   // namespace

void ArchiveFileDeleter::operator()(ArchiveFile* file) const
{
    if (file->fd >= 0)
        close(file->fd);
    delete file;
}

ArchiveOpenResult openArchive(const fs::path& path, OpenPurpose purpose)
{
    ArchiveOpenResult result;
    int readFd = openRetrying(path, O_RDONLY | openFlags);
    if (readFd < 0) {
        result.error = systemError(errno);
        return result;
    }
    ArchiveFilePtr reading = adopt(readFd);
    struct stat seen {};
    if (fstat(readFd, &seen) != 0) {
        result.error = systemError(errno);
        result.examining = true;
        return result;
    }
    if (!S_ISREG(seen.st_mode)) {
        result.notRegular = true;
        return result;
    }
    result.facts = factsOf(seen);
    if (result.facts.access == ArchiveAccess::ReadOnlyFile) {
        result.file = std::move(reading);
        return result;
    }
    if (purpose == OpenPurpose::Read) {
        // How a run's open for writing would fare, without making one.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            result.facts.access =
                errno == EROFS ? ArchiveAccess::ReadOnlyFileSystem : ArchiveAccess::ReadOnlyDenied;
        result.file = std::move(reading);
        return result;
    }
    openForWriting(path, std::move(reading), seen, result);
    return result;
}

ArchiveLock lockArchive(ArchiveFile& file, ArchiveAccess access)
{
    ArchiveLock result;
    const bool exclusive = access == ArchiveAccess::ReadWrite;
    struct flock record {};
    record.l_type = recordLockType(access);
    record.l_whence = SEEK_SET;
    record.l_start = 0;
    record.l_len = 0;   // the whole file
    if (fcntl(file.fd, F_SETLK, &record) != 0) {
        const int err = errno;
        if (err == EACCES || err == EAGAIN) {
            result.heldElsewhere = true;
            result.holderPid = recordLockHolder(file.fd, record.l_type);
            return result;
        }
        if (!noLocksHere(err)) {
            result.error = systemError(err);
            return result;
        }
    }
    int taken;
    do
        taken = flock(file.fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            result.heldElsewhere = true;
            return result;
        }
        if (!noLocksHere(err))
            result.error = systemError(err);
    }
    return result;
}

ArchiveLock queryArchiveLocks(ArchiveFile& file, ArchiveAccess access)
{
    // flock() locks cannot be seen without taking one, which could get in
    // the way of a program about to write: only record locks are asked.
    ArchiveLock result;
    struct flock query {};
    query.l_type = recordLockType(access);
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;   // the whole file
    // Where the file system has no locks, no program can hold one.
    if (fcntl(file.fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK) {
        result.heldElsewhere = true;
        result.holderPid = static_cast<long>(query.l_pid);
    }
    return result;
}

SystemError readArchiveAt(ArchiveFile& file, std::int64_t pos, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = pread(file.fd, out.data() + done, out.size() - done,
                          static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno);
        }
        if (n == 0)
            break;   // the end of the file: the rest stays zero
        done += static_cast<std::size_t>(n);
    }
    return {};
}

ArchiveLength archiveLength(ArchiveFile& file)
{
    struct stat now {};
    if (fstat(file.fd, &now) != 0)
        return {0, systemError(errno)};
    return {now.st_size, {}};
}

ArchiveWrite writeArchiveAt(ArchiveFile& file, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    ArchiveWrite outcome;
    while (outcome.written < bytes.size()) {
        ssize_t n = pwrite(file.fd, bytes.data() + outcome.written, bytes.size() - outcome.written,
                           static_cast<off_t>(pos) + static_cast<off_t>(outcome.written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            outcome.error = systemError(errno);
            return outcome;
        }
        if (n == 0) {
            outcome.error = {ErrorNumber::DiskFull, {}};
            return outcome;
        }
        outcome.written += static_cast<std::size_t>(n);
    }
    return outcome;
}

SystemError reserveArchiveRange(ArchiveFile& file, std::int64_t pos, std::int64_t length)
{
    int err;
    do
        err = posix_fallocate(file.fd, static_cast<off_t>(pos), static_cast<off_t>(length));
    while (err == EINTR);
    if (err == 0 || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == ENOSYS)
        return {};
    return systemError(err);
}

std::optional<FileIdentity> identityAt(const fs::path& path)
{
    struct stat seen {};
    if (stat(path.c_str(), &seen) != 0)
        return std::nullopt;
    return identityOf(seen);
}

std::optional<std::int64_t> fileSizeLimitBefore(std::int64_t end)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    if (static_cast<std::uint64_t>(limit.rlim_cur) >= static_cast<std::uint64_t>(end))
        return std::nullopt;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

HeldStops holdOffStops()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&stops, number);
    HeldStops held;
    auto hold = std::make_unique<StopHold>();
    if (sigprocmask(SIG_BLOCK, &stops, &hold->savedMask) != 0) {
        held.error = systemError(errno);
        return held;
    }
    // Should the limit shrink meanwhile, the write fails with EFBIG rather
    // than ending the program with a half-written range.
    struct sigaction ignoreLimit {};
    ignoreLimit.sa_handler = SIG_IGN;
    sigemptyset(&ignoreLimit.sa_mask);
    hold->limitIgnored = sigaction(SIGXFSZ, &ignoreLimit, &hold->savedLimit) == 0;
    held.hold.reset(hold.release());
    return held;
}

void StopHoldDeleter::operator()(StopHold* hold) const
{
    if (hold->limitIgnored)
        sigaction(SIGXFSZ, &hold->savedLimit, nullptr);
    // A stop signal that came meanwhile is delivered here.
    sigprocmask(SIG_SETMASK, &hold->savedMask, nullptr);
    delete hold;
}

SystemError flushArchive(ArchiveFile& file)
{
    while (fsync(file.fd) != 0) {
        if (errno != EINTR)
            return systemError(errno);
    }
#ifdef F_FULLFSYNC
    // fsync leaves the bytes in the drive's own cache here; this empties it
    // too, where the file system can.
    if (fcntl(file.fd, F_FULLFSYNC) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EINVAL)
        return systemError(errno);
#endif
    return {};
}

SystemError closeArchive(ArchiveFilePtr file)
{
    const int fd = std::exchange(file->fd, -1);
    if (close(fd) != 0)
        return systemError(errno);
    return {};
}

std::uint32_t effectiveUser()
{
    return static_cast<std::uint32_t>(geteuid());
}

std::filesystem::path systemPath(const std::filesystem::path& path)
{
    // A relative path reaches as far as the full one here: no other form.
    return path;
}

namespace {

// A refusal for want of rights, as opposed to a name that is not there.
bool noteIfDenied(const std::error_code& ec, std::string* deniedText)
{
    const bool denied = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
    if (denied && deniedText != nullptr)
        *deniedText = ec.message();
    return denied;
}

}   // namespace

EntryKind entryKind(const std::filesystem::path& path, std::string* deniedText)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (noteIfDenied(ec, deniedText))
        return EntryKind::Denied;
    if (ec || !std::filesystem::exists(status))
        return EntryKind::Missing;
    if (std::filesystem::is_regular_file(status))
        return EntryKind::RegularFile;
    return std::filesystem::is_directory(status) ? EntryKind::Folder : EntryKind::Other;
}

std::vector<std::string> folderEntryNames(const std::filesystem::path& dir, std::string* deniedText)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (std::optional<std::string> name = entryName(it->path().filename()))
            names.push_back(std::move(*name));
    noteIfDenied(ec, deniedText);
    return names;
}

}   // namespace Platform
