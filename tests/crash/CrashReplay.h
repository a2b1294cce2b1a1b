// The file-system side of the power-cut checker: running a program with
// keys from a pipe, reading the watched folders into a tree, and laying a
// modelled state out in them for the next start to find.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CrashModel.h"
#include "CrashTrace.h"

namespace Crash {

// One run: the arguments (the program first, by its path), the working
// folder, the whole environment, the keys its standard input holds before
// it ends, and the files its standard output and error go to.
struct ProgramRun {
    std::vector<std::string> argv;
    std::filesystem::path folder;
    std::vector<std::string> environment;
    std::string keys;
    std::filesystem::path output = "/dev/null";
    std::filesystem::path errors = "/dev/null";
};

// The run's wait status (SIGKILL after a minute); -1 when it could not be
// started.
int runProgram(const ProgramRun& run);

// Everything under the watched folders. With `known`, each file's origin is
// its own path: a tree read before the run, whose files are the ones there
// were.
FileTree readTree(const std::vector<WatchedFolder>& watched, bool known);

// The files that were there before the run, kept aside between replays by
// rename, so that each state gets them back as the same files: the archive
// is known by its device and inode, and a journal record names it so.
struct KeptFiles {
    std::filesystem::path folder;                        // outside the watched folders, on their disk
    std::map<std::string, std::filesystem::path> kept;   // origin -> where it waits
    std::map<std::string, std::uint64_t> inodes;         // origin -> its inode
};

// Moves aside each file of `before` that is still the file it was (by its
// inode, as `inodes` had them before the run). Returns why not, or "".
std::string keepFiles(KeptFiles& keep, const std::vector<WatchedFolder>& watched);

// Empties the watched folders and lays the state out in them: its folders
// and files with their bytes and modes, each kept file under its name in
// the state. Returns why not, or "".
std::string layOut(const FileTree& state, const std::vector<WatchedFolder>& watched, KeptFiles& keep);

// Moves the kept files back aside from where layOut() put them. Returns
// why not (a kept file no longer under its name), or "".
std::string takeBack(const FileTree& state, const std::vector<WatchedFolder>& watched, KeptFiles& keep);

// The inode of each file of a tree read with `known`, by its origin.
std::map<std::string, std::uint64_t> inodesOf(const FileTree& tree,
                                              const std::vector<WatchedFolder>& watched);

// The first path at which two trees differ, and how; "" when they are the
// same.
std::string firstDifference(const FileTree& a, const FileTree& b);

}   // namespace Crash
