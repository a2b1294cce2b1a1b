#include "archive/MenuReadBack.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/Archive.h"

namespace {

// Failure sites of the read-back, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = Console::FaultSegment::archive;
constexpr Console::FaultSite siteReadBackVanished{archiveSegment, 0x0310};
constexpr Console::FaultSite siteReadBackOpen{archiveSegment, 0x0318};
constexpr Console::FaultSite siteReadBackStat{archiveSegment, 0x0320};
constexpr Console::FaultSite siteReadBackLocked{archiveSegment, 0x0328};
constexpr Console::FaultSite siteReadBackCount{archiveSegment, 0x0330};
constexpr Console::FaultSite siteReadBackRecord{archiveSegment, 0x0338};
constexpr Console::FaultSite siteReadBackMenu{archiveSegment, 0x0340};

MenuReadBack outcome(ReadBackOutcome what)
{
    MenuReadBack result;
    result.outcome = what;
    return result;
}

MenuReadBack fatal(int errorNumber, Console::FaultSite site)
{
    MenuReadBack result = outcome(ReadBackOutcome::Fatal);
    result.fault = Console::Fault{errorNumber, site, {}};
    return result;
}

// Fills out from the file at pos, zero past the end of the file. Returns 0,
// or the errno of a read that failed.
int readAt(int fd, std::int64_t pos, std::span<std::uint8_t> out)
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
            break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A run opens an archive it may write for writing, and then any lock of
// another program is in its way; one it may only read, only a write lock.
// The query takes no lock itself.
bool lockedAsARunSeesIt(int fd, const std::filesystem::path& path, const struct stat& seen)
{
    const bool runWouldWrite =
        (seen.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    struct flock query {};
    query.l_type = runWouldWrite ? F_WRLCK : F_RDLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;   // the whole file
    // Where the file system has no locks, no program can hold one.
    if (fcntl(fd, F_GETLK, &query) != 0)
        return false;
    return query.l_type != F_UNLCK;
}

// Closes on every way out.
struct ReadOnlyFile {
    int fd;
    ~ReadOnlyFile() { close(fd); }
};

}   // namespace

MenuReadBack readMenuBack(const std::filesystem::path& gameDir)
{
    if (!archiveExists(gameDir))
        return outcome(ReadBackOutcome::Missing);
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return fatal(Console::ErrorNumber::FileNotFound, siteReadBackVanished);

    int fd;
    do
        fd = open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fatal(Console::errorNumberForErrno(errno), siteReadBackOpen);
    ReadOnlyFile file{fd};

    struct stat seen {};
    if (fstat(file.fd, &seen) != 0)
        return fatal(Console::errorNumberForErrno(errno), siteReadBackStat);
    // Swapped for something else since it was found: a run fails validation.
    if (!S_ISREG(seen.st_mode))
        return outcome(ReadBackOutcome::Invalid);
    if (lockedAsARunSeesIt(file.fd, *path, seen))
        return fatal(Console::ErrorNumber::PermissionDenied, siteReadBackLocked);

    ArchiveProbe probe;
    probe.fileLength = seen.st_size;
    if (int err = readAt(file.fd, MenuScript::entryCountPosition, probe.entryCount))
        return fatal(Console::errorNumberForErrno(err), siteReadBackCount);
    if (!entryCountAdmitsScript(probe.entryCount))
        return outcome(ReadBackOutcome::Invalid);
    if (int err = readAt(file.fd, MenuScript::recordPosition, probe.record))
        return fatal(Console::errorNumberForErrno(err), siteReadBackRecord);
    std::optional<MenuTarget> target = validateMenuScript(probe);
    if (!target)
        return outcome(ReadBackOutcome::Invalid);

    MenuReadBack result = outcome(ReadBackOutcome::Read);
    result.target = *target;
    if (int err =
            readAt(file.fd, std::int64_t{target->scriptOffset} + MenuScript::blockOffset, result.menuBytes))
        return fatal(Console::errorNumberForErrno(err), siteReadBackMenu);
    return result;
}
