#include "PipedRun.h"

#include "KorvidRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace e2e {

std::optional<fs::path> onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::mutex& forkGuard()
{
    static std::mutex guard;
    return guard;
}

PipedRun startPiped(const std::vector<std::string>& argv, const fs::path& dir,
                    std::optional<std::string_view> keys, const fs::path& errFile,
                    const std::vector<std::string>& extraEnv, const fs::path& outFile)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The leak checker of a sanitizer build cannot work under a tracer and
    // would fail the run at its end; the tests with a tracer are about the
    // archive, not about leaks, which the other runs check.
    std::vector<std::string> environment;
    std::vector<std::string> given = {"XDG_STATE_HOME=" + testStateHome().string()};
    given.insert(given.end(), extraEnv.begin(), extraEnv.end());
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view name = nameOf(*entry);
        const bool replaced =
            std::any_of(given.begin(), given.end(), [&](const std::string& g) { return nameOf(g) == name; });
        if (name != "ASAN_OPTIONS" && !replaced)
            environment.emplace_back(*entry);
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A later entry of the same name wins; a name alone is unset.
        const bool later = std::any_of(given.begin() + static_cast<std::ptrdiff_t>(i) + 1, given.end(),
                                       [&](const std::string& g) { return nameOf(g) == nameOf(given[i]); });
        if (!later && given[i].find('=') != std::string::npos)
            environment.push_back(given[i]);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "detect_leaks=0");
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    int keysPipe[2];
    if (pipe2(keysPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    if (keys) {
        EXPECT_EQ(write(keysPipe[1], keys->data(), keys->size()), static_cast<ssize_t>(keys->size()));
        close(keysPipe[1]);
        keysPipe[1] = -1;
    }
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int errFd =
        errFile.empty() ? nullFd : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int outFd =
        outFile.empty() ? nullFd : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, keysPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    PipedRun run;
    run.keysFd = keysPipe[1];
    {
        std::lock_guard<std::mutex> held(forkGuard());
        run.started = Clock::now();
        const int err = posix_spawn(&run.pid, args[0], &actions, nullptr, args.data(), env.data());
        EXPECT_EQ(err, 0) << "posix_spawn " << args[0];
        if (err != 0)
            run.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(keysPipe[0]);
    close(nullFd);
    if (errFd != nullFd)
        close(errFd);
    if (outFd != nullFd)
        close(outFd);
    return run;
}

std::optional<int> waitPiped(const PipedRun& run, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(run.pid, &status, WNOHANG);
        if (done == run.pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() > deadline) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool killedBySigkill(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> notesIn(const std::string& text)
{
    std::vector<std::string> notes;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("korvid: ", 0) == 0)
            notes.push_back(line);
    }
    return notes;
}

}   // namespace e2e
