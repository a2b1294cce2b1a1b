// Korvid run without a terminal, for the tests of the save and its journal:
// keys from a pipe, standard output and error to files of the test's own,
// the save journal in the tests' folder unless told otherwise; and reading
// what such a run said.
#pragma once

#include "TerminalHarness.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace e2e {

// The program named, looked up on PATH as a shell would, or nothing.
std::optional<std::filesystem::path> onPath(const std::string& name);

// Held while a thread starts a run or has an archive open for writing: a
// child started meanwhile would inherit that descriptor and, closing it,
// send a close-after-write event to another worker's watch (or keep it open
// for its whole run, where the descriptor is not close-on-exec).
std::mutex& forkGuard();

struct PipedRun {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
    int keysFd = -1;   // the keyboard's pipe, while the test holds it open
};

// Starts argv in dir. With keys, they wait in the pipe, followed by its
// end; without, the test writes them later to keysFd and closes it. The
// save journal goes to the tests' own folder unless `environment` names
// another (or unsets it: "XDG_STATE_HOME" alone, "HOME" alone); its
// "NAME=value" entries are set besides. Started with posix_spawn, which does
// not copy this process's memory as fork would: under a sanitizer that copy
// costs more than the run itself.
PipedRun startPiped(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                    std::optional<std::string_view> keys, const std::filesystem::path& errFile = {},
                    const std::vector<std::string>& extraEnv = {}, const std::filesystem::path& outFile = {});

// The wait status once the run ends; nothing, with the run killed, when it
// is still going at the deadline.
std::optional<int> waitPiped(const PipedRun& run, std::chrono::milliseconds timeout = defaultTimeout);

bool killedBySigkill(int status);

std::string fileText(const std::filesystem::path& path);

// The closing notes ("korvid: ..." lines) in a text.
std::vector<std::string> notesIn(const std::string& text);

}   // namespace e2e
