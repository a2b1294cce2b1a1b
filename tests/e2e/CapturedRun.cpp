/*
 * Forks a child whose standard streams are pipes, then gathers its output in the parent. The input
 * is written whole and its pipe closed first; a poll loop then drains both outputs together, so a
 * child filling one pipe is not stuck while the parent waits on the other. The child is reaped
 * last, for its status. When a pipe, the fork or the deadline fails, the test is marked failed and
 * the result carries no status.
 */
#include "CapturedRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr auto deadline = std::chrono::seconds(10);

// The -1 ends the drain loop once both outputs have it, makes poll() skip the entry, and turns a
// second call into a no-op.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}   // namespace

CapturedRun runCaptured(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                        const std::string& input, const std::string& lang)
{
    CapturedRun run;
    int in[2], out[2], err[2];
    // The originals close at execve, while the copies dup2 makes stay open. Otherwise the child
    // would hold a write end of its own input and never see its end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    std::vector<std::string> env = {"LANG=" + lang};
    if (const char* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    // These point into the strings of argv and env, so neither may change from here to the execve.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        // A session of its own: no controlling terminal reaches the program.
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The input is small: it fits in the pipe's buffer whether or not the
    // program ever reads it.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "the program's input could not be written";
    closeFd(in[1]);

    // One fixed end for all rounds: steady output does not extend it.
    const auto until = std::chrono::steady_clock::now() + deadline;
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&run.out, &run.err};
    bool hung = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            hung = true;
            ADD_FAILURE() << argv[0] << " did not end within the deadline";
            break;
        }
        pollfd waits[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(waits, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come without POLLIN; the read that then returns 0 is what closes the
            // descriptor.
            if (fds[i] < 0 || !(waits[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                closeFd(fds[i]);
        }
    }
    closeFd(fds[0]);
    closeFd(fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung)
        return run;
    // A child ended by SIGSEGV (11) gives 139.
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.status = 128 + WTERMSIG(status);
    return run;
}

}   // namespace e2e
