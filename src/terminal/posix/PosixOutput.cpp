// The output on POSIX: every write to the screen, the transcript and the
// standard error, whole over interruptions and short writes, bounded once
// the run is ending; and the frames, encoded to VT bytes here
// (terminal/pure/VtOutput.h), as the terminal is the one that speaks VT.
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "terminal/posix/PosixDevice.h"

namespace Console {

namespace {

// Waits until fd can be written (the screen was set not to block by
// someone else). select(), not poll(): poll() fails on terminal devices on
// some systems.
void waitWritable(int fd)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    select(fd + 1, nullptr, &writable, nullptr, nullptr);
}

bool writeReporting(int fd, std::string_view bytes, std::string& error)
{
    if (fd < 0 || bytes.empty())
        return true;
    if (writeAll(fd, bytes))
        return true;
    // A write that took nothing and set no error is an output that is gone.
    error = std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// Waits until fd can be written or timeoutMs has passed; true when it can.
bool waitWritableFor(int fd, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(fd, &writable);
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(left.count() / 1000000);
        limit.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        const int ready = select(fd + 1, nullptr, &writable, nullptr, &limit);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

std::string stalledOutputError(int limitMs)
{
    const std::string span = limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + " seconds"
                                                 : std::to_string(limitMs) + " milliseconds";
    return "it took no output for " + span;
}

// As writeReporting(), once the waits are bounded: the descriptor is made
// not to block for the write (and put back, as the open file is shared with
// the shell), and an output that takes nothing for the limit fails the write.
bool writeBounded(Device& device, int fd, std::string_view bytes, std::string& error)
{
    const int flags = fcntl(fd, F_GETFL);
    const bool madeNonBlocking =
        flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    int failure = 0;
    bool stalled = false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!device.outputStalled && waitWritableFor(fd, device.outputWaitLimitMs))
                continue;
            stalled = true;
            break;
        }
        // A write that took nothing and set no error is an output that is gone.
        failure = n < 0 && errno != 0 ? errno : EIO;
        break;
    }
    if (madeNonBlocking)
        fcntl(fd, F_SETFL, flags);
    if (stalled) {
        device.outputStalled = true;
        error = stalledOutputError(device.outputWaitLimitMs);
    } else if (failure != 0) {
        error = std::strerror(failure);
    }
    return bytes.empty();
}

}   // namespace

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitWritable(fd);
            continue;
        }
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeTo(Device& device, int fd, std::string_view bytes, std::string& error)
{
    if (fd < 0 || bytes.empty())
        return true;
    if (device.outputWaitLimitMs < 0)
        return writeReporting(fd, bytes, error);
    return writeBounded(device, fd, bytes, error);
}

bool drainBounded(Device& device)
{
#ifdef TIOCOUTQ
    if (device.outputStalled || !device.outputIsTerminal)
        return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(device.outputWaitLimitMs);
    for (;;) {
        int queued = 0;
        if (ioctl(device.outFd, TIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const timespec pause{0, 10L * 1000 * 1000};   // 10 ms
        nanosleep(&pause, nullptr);
    }
#else
    (void)device;
    return false;
#endif
}

bool writeFrame(Device& device, const Console::ScreenFrame& frame, std::string& error)
{
    std::string bytes;
    Console::encodeFrame(device.screen, frame, bytes);
    return bytes.empty() || writeTo(device, device.outFd, bytes, error);
}

bool writeText(Device& device, TextStream stream, std::string_view bytes, std::string& error)
{
    return writeTo(device, stream == TextStream::Transcript ? device.transcriptFd : device.errFd, bytes,
                   error);
}

void boundOutputWaits(Device& device, std::chrono::milliseconds limit)
{
    device.outputWaitLimitMs = static_cast<int>(std::max<long long>(0, limit.count()));
}

bool standardWindowClosesAtEnd()
{
    // A terminal outlives the program run in it.
    return false;
}

bool writeStandard(StandardStream stream, std::string_view bytes, std::string& error)
{
    return writeReporting(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, bytes, error);
}

}   // namespace Console
