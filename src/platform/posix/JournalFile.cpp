// The save journal's files on POSIX: $XDG_STATE_HOME/korvid (by default
// ~/.local/state/korvid), written with pwrite and ftruncate, flushed with
// fsync of the file and, where an entry was made, of its folder, so that a
// record is found after a power cut as well as its bytes; the folder's
// lock is flock() on the folder itself.
#include "platform/JournalFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/JournalRecord.h"
#include "platform/posix/SystemError.h"

namespace fs = std::filesystem;

struct Platform::JournalLockHold {
    int fd = -1;
};

namespace Platform {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

int openRetrying(const fs::path& path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = open(path.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

SystemError syncRetrying(int fd)
{
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return systemError(errno);
    }
    return {};
}

SystemError syncFolder(const fs::path& folder)
{
    Descriptor dir{openRetrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        return systemError(errno);
    return syncRetrying(dir.fd);
}

JournalEntryFacts factsOf(const struct stat& seen, bool wantFolder)
{
    JournalEntryFacts facts;
    facts.exists = true;
    facts.link = S_ISLNK(seen.st_mode);
    facts.expectedKind = wantFolder ? S_ISDIR(seen.st_mode) : S_ISREG(seen.st_mode);
    facts.ownerKnown = true;
    facts.owner = static_cast<std::uint32_t>(seen.st_uid);
    facts.mode = static_cast<std::uint32_t>(seen.st_mode & 07777);
    return facts;
}

// A missing folder made for the user alone, and made to last: the folder
// that now names it is flushed. What the new folder holds is flushed with
// it in turn, when the next folder or the journal's file is made inside.
JournalMake makeOne(const fs::path& folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {systemError(errno), folder};
    if (SystemError err = syncFolder(folder.parent_path()))
        return {err, folder.parent_path()};
    return {};
}

JournalMake makeFoldersTo(const fs::path& folder, const fs::path& home)
{
    struct stat seen {};
    if (stat(folder.c_str(), &seen) == 0) {
        if (S_ISDIR(seen.st_mode))
            return {};
        JournalMake blocked{systemError(ENOTDIR), folder};
        blocked.notAFolder = true;
        return blocked;
    }
    // ENOTDIR: something above is no folder; the walk up finds what.
    if (errno != ENOENT && errno != ENOTDIR)
        return {systemError(errno), folder};
    // The home folder is the user's to make, never a program's.
    if (!home.empty() && folder.lexically_normal() == home.lexically_normal()) {
        JournalMake missing{systemError(ENOENT), folder};
        missing.noHome = true;
        return missing;
    }
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (JournalMake err = makeFoldersTo(folder.parent_path(), home))
            return err;
    return makeOne(folder);
}

SystemError writeAll(int fd, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? systemError(errno) : systemError(ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}   // namespace

void JournalLockDeleter::operator()(JournalLockHold* hold) const
{
    if (hold->fd >= 0)
        close(hold->fd);   // lets go of the lock
    delete hold;
}

JournalPlace journalFolder()
{
    // Relative values are to be ignored, as the base-directory rules say.
    const char* home = std::getenv("HOME");
    const fs::path homeFolder = home && *home == '/' ? fs::path(home) : fs::path();
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return {fs::path(state) / "korvid", homeFolder, {}};
    if (!homeFolder.empty())
        return {homeFolder / ".local" / "state" / "korvid", homeFolder, {}};
    return {{}, {}, "no home folder is set (HOME)"};
}

JournalEntryFacts journalFolderFacts(const fs::path& folder)
{
    struct stat seen {};
    if (lstat(folder.c_str(), &seen) != 0)
        return {};
    return factsOf(seen, true);
}

JournalRead readJournalFile(const fs::path& file)
{
    JournalRead result;
    Descriptor in{openRetrying(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
    if (in.fd < 0) {
        if (errno == ELOOP) {
            result.facts.exists = true;
            result.facts.link = true;
        } else if (errno != ENOENT) {
            result.error = systemError(errno);
        }
        return result;
    }
    struct stat seen {};
    if (fstat(in.fd, &seen) != 0) {
        result.error = systemError(errno);
        return result;
    }
    result.facts = factsOf(seen, false);
    if (!result.facts.expectedKind)
        return result;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.error = systemError(errno);
            return result;
        }
        if (n == 0)
            break;
        result.bytes.insert(result.bytes.end(), buffer, buffer + n);
        // A journal never grows this large: a file that does is not one.
        if (result.bytes.size() > 1u << 20)
            break;
    }
    return result;
}

JournalMake makeJournalFolder(const JournalPlace& place)
{
    return makeFoldersTo(place.folder, place.home);
}

SystemError writeJournalFile(const fs::path& file, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    Descriptor out{openRetrying(file, flags | O_CREAT | O_EXCL, 0600)};
    const bool made = out.fd >= 0;
    if (!made && errno == EEXIST)
        out.fd = openRetrying(file, flags);
    if (out.fd < 0)
        return systemError(errno);
    if (SystemError err = writeAll(out.fd, pos, bytes))
        return err;
    if (ftruncate(out.fd, static_cast<off_t>(pos) + static_cast<off_t>(bytes.size())) != 0)
        return systemError(errno);
    if (SystemError err = syncRetrying(out.fd))
        return err;
    return made ? syncFolder(file.parent_path()) : SystemError{};
}

SystemError replaceJournalFile(const fs::path& file, std::span<const std::uint8_t> bytes)
{
    fs::path next = file;
    next += ".new";
    {
        Descriptor out{
            openRetrying(next, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)};
        if (out.fd < 0)
            return systemError(errno);
        if (SystemError err = writeAll(out.fd, 0, bytes))
            return err;
        if (SystemError err = syncRetrying(out.fd))
            return err;
    }
    if (rename(next.c_str(), file.c_str()) != 0)
        return systemError(errno);
    return syncFolder(file.parent_path());
}

SystemError markJournalFile(const fs::path& file, std::int64_t pos, std::uint8_t byte, JournalMark mark)
{
    Descriptor out{openRetrying(file, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (out.fd < 0)
        return systemError(errno);
    if (SystemError err = writeAll(out.fd, pos, std::span<const std::uint8_t>(&byte, 1)))
        return err;
    return mark == JournalMark::Flushed ? syncRetrying(out.fd) : SystemError{};
}

SystemError removeJournalFile(const fs::path& file)
{
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
        return systemError(errno);
    return {};
}

std::vector<JournalFileInfo> listJournalFiles(const fs::path& folder)
{
    std::vector<JournalFileInfo> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        const bool leftOver = name.ends_with(".new");
        if (!isJournalFileName(leftOver ? name.substr(0, name.size() - 4) : name))
            continue;
        struct stat seen {};
        const fs::path path = folder / name;
        if (lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
            continue;
        files.push_back({path, static_cast<std::int64_t>(seen.st_size),
                         static_cast<std::int64_t>(seen.st_mtim.tv_sec) * 1000000000 + seen.st_mtim.tv_nsec,
                         leftOver});
    }
    closedir(dir);
    return files;
}

JournalLock lockJournalFolder(const fs::path& folder, JournalLockKind kind, std::chrono::milliseconds wait)
{
    JournalLock lock;
    const int fd = openRetrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        lock.error = systemError(errno);
        return lock;
    }
    lock.held.reset(new JournalLockHold{fd});
    const int how = (kind == JournalLockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, how) == 0)
            return lock;
        // A file system that keeps no such locks: nobody can hold one there.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP)
            return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lock.error = systemError(errno);
            lock.held.reset();
            return lock;
        }
        if (std::chrono::steady_clock::now() >= until) {
            lock.busy = true;
            lock.held.reset();
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string journalKeyPath(const fs::path& archive)
{
    std::error_code ec;
    fs::path key = fs::canonical(archive, ec);
    if (ec)
        key = fs::absolute(archive, ec).lexically_normal();
    return key.string();
}

}   // namespace Platform
