#include "CrashReplay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticArchive.h"

namespace fs = std::filesystem;

namespace Crash {

namespace {

// Where a tree's path ("game/USECODE/...") lies on the disk.
fs::path absoluteOf(const std::string& path, const std::vector<WatchedFolder>& watched)
{
    const std::string root = path.substr(0, path.find('/'));
    for (const WatchedFolder& folder : watched) {
        if (folder.name == root)
            return folder.absolute + path.substr(root.size());
    }
    return {};
}

bool isWatchedFolder(const std::string& path, const std::vector<WatchedFolder>& watched)
{
    return std::any_of(watched.begin(), watched.end(),
                       [&](const WatchedFolder& w) { return w.name == path; });
}

std::string writeFile(const fs::path& path, const Bytes& bytes, unsigned mode, int flags)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0600);
    if (fd < 0)
        return "cannot open " + path.string() + ": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const bool whole = done == bytes.size() && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                       fchmod(fd, static_cast<mode_t>(mode)) == 0;
    close(fd);
    return whole ? "" : "cannot write " + path.string();
}

}   // namespace

int runProgram(const ProgramRun& run)
{
    std::vector<char*> args;
    for (const std::string& arg : run.argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : run.environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    int keys[2];
    if (pipe2(keys, O_CLOEXEC) != 0)
        return -1;
    // The keys fit in the pipe's buffer: the program finds them, then the
    // pipe's end, as from `printf KEYS | korvid`.
    const bool typed =
        write(keys[1], run.keys.data(), run.keys.size()) == static_cast<ssize_t>(run.keys.size());
    close(keys[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, keys[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, run.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int err = typed ? posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) : -1;
    posix_spawn_file_actions_destroy(&actions);
    close(keys[0]);
    if (err != 0)
        return -1;
    // A start that waits for ever fails its state, not the whole run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

FileTree readTree(const std::vector<WatchedFolder>& watched, bool known)
{
    FileTree tree;
    for (const WatchedFolder& folder : watched) {
        struct stat seen {};
        stat(folder.absolute.c_str(), &seen);
        tree[folder.name] = {true, {}, static_cast<unsigned>(seen.st_mode & 07777), {}};
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.absolute)) {
            const std::string path =
                folder.name + "/" + entry.path().lexically_relative(folder.absolute).generic_string();
            lstat(entry.path().c_str(), &seen);
            TreeEntry& made = tree[path];
            made.folder = S_ISDIR(seen.st_mode);
            made.mode = static_cast<unsigned>(seen.st_mode & 07777);
            if (!made.folder) {
                made.data = readFileBytes(entry.path());
                made.origin = known ? path : "";
            }
        }
    }
    return tree;
}

std::map<std::string, std::uint64_t> inodesOf(const FileTree& tree, const std::vector<WatchedFolder>& watched)
{
    std::map<std::string, std::uint64_t> inodes;
    for (const auto& [path, entry] : tree) {
        struct stat seen {};
        if (!entry.folder && stat(absoluteOf(path, watched).c_str(), &seen) == 0)
            inodes[path] = seen.st_ino;
    }
    return inodes;
}

std::string keepFiles(KeptFiles& keep, const std::vector<WatchedFolder>& watched)
{
    std::error_code ec;
    fs::create_directories(keep.folder, ec);
    for (const auto& [origin, inode] : keep.inodes) {
        struct stat seen {};
        const fs::path path = absoluteOf(origin, watched);
        if (stat(path.c_str(), &seen) != 0 || seen.st_ino != inode)
            continue;   // replaced or removed by the run: a state's copy of it is a new file
        const fs::path aside = keep.folder / std::to_string(keep.kept.size());
        if (rename(path.c_str(), aside.c_str()) != 0)
            return "cannot keep " + path.string() + " aside: " + std::strerror(errno);
        keep.kept[origin] = aside;
    }
    return "";
}

std::string layOut(const FileTree& state, const std::vector<WatchedFolder>& watched, KeptFiles& keep)
{
    std::error_code ec;
    for (const WatchedFolder& folder : watched) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.absolute))
            fs::remove_all(entry.path(), ec);
        if (ec)
            return "cannot empty " + folder.absolute + ": " + ec.message();
    }
    std::map<std::string, fs::path> placed;   // origin -> its first name in the state
    for (const auto& [path, entry] : state) {
        const fs::path at = absoluteOf(path, watched);
        std::string failed;
        const auto kept = keep.kept.find(entry.origin);
        if (entry.folder) {
            if (!isWatchedFolder(path, watched) && mkdir(at.c_str(), 0700) != 0)
                failed = "cannot make " + at.string();
            else if (chmod(at.c_str(), static_cast<mode_t>(entry.mode)) != 0)
                failed = "cannot set the mode of " + at.string();
        } else if (kept == keep.kept.end()) {
            failed = writeFile(at, entry.data, entry.mode, O_CREAT | O_EXCL);
        } else if (placed.count(entry.origin) != 0) {
            if (link(placed[entry.origin].c_str(), at.c_str()) != 0)
                failed = "cannot link " + at.string();
        } else {
            failed = writeFile(kept->second, entry.data, entry.mode, 0);
            if (failed.empty() && rename(kept->second.c_str(), at.c_str()) != 0)
                failed = "cannot put " + at.string() + " in place";
            placed[entry.origin] = at;
        }
        if (!failed.empty())
            return failed;
    }
    return "";
}

std::string takeBack(const FileTree& state, const std::vector<WatchedFolder>& watched, KeptFiles& keep)
{
    for (const auto& [path, entry] : state) {
        const auto kept = keep.kept.find(entry.origin);
        if (entry.folder || kept == keep.kept.end() || fs::exists(kept->second))
            continue;
        const fs::path at = absoluteOf(path, watched);
        struct stat seen {};
        if (stat(at.c_str(), &seen) != 0 || seen.st_ino != keep.inodes.at(entry.origin))
            return path + " is no longer the file it was: the start replaced or removed it";
        if (rename(at.c_str(), kept->second.c_str()) != 0)
            return "cannot take " + at.string() + " back aside";
    }
    return "";
}

std::string firstDifference(const FileTree& a, const FileTree& b)
{
    for (const auto& [path, entry] : a) {
        const auto other = b.find(path);
        if (other == b.end())
            return path + " was removed";
        if (other->second.folder != entry.folder || other->second.mode != entry.mode)
            return path + " changed its kind or mode";
        if (other->second.data != entry.data)
            return path + " changed its bytes";
    }
    for (const auto& [path, entry] : b) {
        if (a.count(path) == 0)
            return path + " was made";
    }
    return "";
}

}   // namespace Crash
