// The save journal's files on POSIX: $XDG_STATE_HOME/korvid (by default
// ~/.local/state/korvid), written with pwrite and ftruncate, and flushed
// with fsync of the file and of its folder, so that a record's file is
// found after a power cut as well as its bytes.
#include "platform/JournalFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/SystemError.h"

namespace fs = std::filesystem;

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

SystemError syncRetrying(int fd)
{
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return systemError(errno);
    }
    return {};
}

// Makes the folder and those above it, for the user alone.
SystemError makeFolders(const fs::path& folder)
{
    if (folder.empty() || folder == folder.root_path())
        return {};
    struct stat seen {};
    if (stat(folder.c_str(), &seen) == 0)
        return S_ISDIR(seen.st_mode) ? SystemError{} : systemError(ENOTDIR);
    if (SystemError err = makeFolders(folder.parent_path()))
        return err;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return systemError(errno);
    return {};
}

SystemError syncFolder(const fs::path& folder)
{
    Descriptor dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        return systemError(errno);
    return syncRetrying(dir.fd);
}

}   // namespace

JournalPlace journalFolder()
{
    // Relative values are to be ignored, as the base-directory rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return {fs::path(state) / "korvid", {}};
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return {fs::path(home) / ".local" / "state" / "korvid", {}};
    return {{}, "no home folder is set (HOME)"};
}

JournalRead readJournalFile(const fs::path& file)
{
    JournalRead result;
    Descriptor in{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) {
        if (errno != ENOENT)
            result.error = systemError(errno);
        return result;
    }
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

SystemError writeJournalFile(const fs::path& file, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    if (SystemError err = makeFolders(file.parent_path()))
        return err;
    Descriptor out;
    do
        out.fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    while (out.fd < 0 && errno == EINTR);
    if (out.fd < 0)
        return systemError(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(out.fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? systemError(errno) : systemError(ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (ftruncate(out.fd, static_cast<off_t>(pos) + static_cast<off_t>(bytes.size())) != 0)
        return systemError(errno);
    if (SystemError err = syncRetrying(out.fd))
        return err;
    return syncFolder(file.parent_path());
}

SystemError markJournalFile(const fs::path& file, std::int64_t pos, std::uint8_t byte)
{
    Descriptor out{open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (out.fd < 0)
        return systemError(errno);
    ssize_t n;
    do
        n = pwrite(out.fd, &byte, 1, static_cast<off_t>(pos));
    while (n < 0 && errno == EINTR);
    if (n != 1)
        return n < 0 ? systemError(errno) : systemError(ENOSPC);
    return syncRetrying(out.fd);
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
        const std::string name = entry->d_name;
        if (name.rfind("archive-", 0) != 0 || name.size() < 8 || name.substr(name.size() - 8) != ".journal")
            continue;
        struct stat seen {};
        const fs::path path = folder / name;
        if (lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
            continue;
        files.push_back({path, static_cast<std::int64_t>(seen.st_size),
                         static_cast<std::int64_t>(seen.st_mtim.tv_sec) * 1000000000 + seen.st_mtim.tv_nsec});
    }
    closedir(dir);
    return files;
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
