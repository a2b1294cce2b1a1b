// The terminal seam on POSIX: termios modes, the signal handlers, the wake
// pipe, and the one place bytes reach the screen. The sequences it writes
// itself (hiding the cursor again after a resume) are those of
// core/VtSequences.h.
#include "platform/Terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "core/VtSequences.h"
#include "platform/posix/PosixTerminal.h"

struct Platform::TerminalDevice {
    int inFd = -1;
    int outFd = -1;
    int transcriptFd = -1;     // -1: no transcript
    int errFd = -1;            // -1: the closing lines go nowhere
    bool ownsDevice = false;   // inFd and outFd are the controlling terminal, opened here
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool rawMode = false;   // the keyboard is in raw mode and must be restored
    termios savedModes{};   // the keyboard's modes at start-up
    bool inputEnded = false;
    int outputWaitLimitMs = -1;   // -1: writes wait for the output as long as it takes
    bool outputStalled = false;   // a write found the output taking nothing for that long
};

namespace Platform {

namespace {

// What a signal handler must reach, prepared before any handler is
// installed. The handlers use only async-signal-safe calls on it.
struct SignalShared {
    int keyboardFd = -1;
    int screenFd = -1;
    termios savedModes{};
    termios rawModes{};
    volatile sig_atomic_t rawActive = 0;
    volatile sig_atomic_t cursorHidden = 0;
    // Two copies of the tail, so a handler never reads one being written.
    char tail[2][64]{};
    volatile sig_atomic_t tailLength[2]{};
    volatile sig_atomic_t tailIndex = 0;
    int wakePipe[2] = {-1, -1};
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t resumed = 0;
};

SignalShared shared;

void writeRaw(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The modes the keyboard had at start-up, put back from a signal handler.
void restoreModesNow()
{
    if (!shared.rawActive)
        return;
    while (tcsetattr(shared.keyboardFd, TCSANOW, &shared.savedModes) != 0 && errno == EINTR) {
    }
}

// Writes the tail without ever waiting: a terminal that does not read (a
// frozen emulator, a stalled link) must not keep the program from ending,
// so what it cannot take at once is dropped.
void writeTailWithoutBlocking(int fd, const char* bytes, std::size_t length)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return;
    // The flag belongs to the open file the shell shares: it is put back.
    if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return;
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    if ((flags & O_NONBLOCK) == 0)
        fcntl(fd, F_SETFL, flags);
}

// The modes first, since they matter most and never wait for the
// terminal; then the bytes that leave the screen as a stop would.
void emergencyRestore()
{
    restoreModesNow();
    int i = shared.tailIndex;
    if (shared.screenFd >= 0 && shared.tailLength[i] > 0)
        writeTailWithoutBlocking(shared.screenFd, shared.tail[i],
                                 static_cast<std::size_t>(shared.tailLength[i]));
}

void wake()
{
    if (shared.wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = ::write(shared.wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

void setHandler(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

bool inheritedAsIgnored(int sig)
{
    struct sigaction current {};
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Termination from outside and crashes: restore the terminal, then let the
// signal take its usual course, so the parent sees how the run ended.
void onFatalSignal(int sig)
{
    emergencyRestore();
    setHandler(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void backToRawMode()
{
    if (shared.rawActive)
        tcsetattr(shared.keyboardFd, TCSANOW, &shared.rawModes);
    if (shared.cursorHidden && shared.screenFd >= 0)
        writeRaw(shared.screenFd, Vt::hideCursor.data(), Vt::hideCursor.size());
}

// Suspend: give the shell a normal terminal, stop, and take raw mode back
// when continued. The key wait redraws the screen.
void onStopSignal(int)
{
    int savedErrno = errno;
    emergencyRestore();
    setHandler(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued.
    setHandler(SIGTSTP, onStopSignal);
    backToRawMode();
    shared.resumed = 1;
    wake();
    errno = savedErrno;
}

// Continued after a stop that this program did not see coming (SIGSTOP).
void onContinue(int)
{
    int savedErrno = errno;
    backToRawMode();
    shared.resumed = 1;
    wake();
    errno = savedErrno;
}

void onResize(int)
{
    int savedErrno = errno;
    shared.resized = 1;
    wake();
    errno = savedErrno;
}

// Signals sent from outside whose default action ends the process. One
// that the program was started with ignored (nohup, a background job of a
// shell without job control) stays ignored, as whoever started it wanted.
constexpr int terminatingSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,   // SIGIO on Linux; where SIGIO is separate its default is to ignore it
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The program's own faults: handled whatever their inherited action, since
// the system delivers them anyway.
constexpr int crashSignals[] = {
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
};

void setFatalHandler(int sig)
{
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // No other signal cuts into the restore.
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

bool openWakePipe()
{
    // pipe() and fcntl() rather than pipe2(), which not every system has.
    if (pipe(shared.wakePipe) != 0)
        return false;
    for (int fd : shared.wakePipe) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(shared.wakePipe[0]);
            close(shared.wakePipe[1]);
            return false;
        }
    }
    return true;
}

void installSignalHandlers()
{
    if (shared.wakePipe[0] < 0 && !openWakePipe())
        shared.wakePipe[0] = shared.wakePipe[1] = -1;
    for (int sig : terminatingSignals)
        if (!inheritedAsIgnored(sig))
            setFatalHandler(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (!inheritedAsIgnored(sig))
            setFatalHandler(sig);
#endif
    for (int sig : crashSignals)
        setFatalHandler(sig);
    setHandler(SIGTSTP, onStopSignal);
    setHandler(SIGCONT, onContinue);
    setHandler(SIGWINCH, onResize);
    // A closed output is seen as a failed write, not as a signal.
    setHandler(SIGPIPE, SIG_IGN);
    // A write past the file-size limit fails with EFBIG instead of ending
    // the run half-way through.
    setHandler(SIGXFSZ, SIG_IGN);
}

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

// Writes all bytes, looping over interruptions and short writes. False with
// errno set when the output is gone.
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
bool writeBounded(TerminalDevice& device, int fd, std::string_view bytes, std::string& error)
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

bool writeTo(TerminalDevice& device, int fd, std::string_view bytes, std::string& error)
{
    if (fd < 0 || bytes.empty())
        return true;
    if (device.outputWaitLimitMs < 0)
        return writeReporting(fd, bytes, error);
    return writeBounded(device, fd, bytes, error);
}

// Waits, within the bound of the waits, until the terminal has sent what
// was written to it. False when it has not by then (or the system cannot
// tell): the modes then change at once.
bool drainBounded(TerminalDevice& device)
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

void enterRawMode(TerminalDevice& device)
{
    termios raw = device.savedModes;
    raw.c_lflag &= ~tcflag_t{ECHO};     // the program draws what is typed itself
    raw.c_lflag &= ~tcflag_t{ICANON};   // keys arrive one by one, not as lines
    raw.c_lflag &= ~tcflag_t{ISIG};     // Ctrl-C, Ctrl-Z and Ctrl-\ arrive as keys
    raw.c_lflag &= ~tcflag_t{IEXTEN};   // so do Ctrl-V and Ctrl-O
    raw.c_iflag &= ~tcflag_t{IXON};     // and Ctrl-S and Ctrl-Q
    raw.c_iflag &= ~tcflag_t{ICRNL};    // Enter arrives as CR, Ctrl-J as LF
    raw.c_iflag &= ~tcflag_t{INLCR};
    raw.c_iflag &= ~tcflag_t{IGNCR};
    raw.c_iflag &= ~tcflag_t{ISTRIP};   // all eight bits of every byte
    raw.c_oflag &= ~tcflag_t{OPOST};    // output carries its own CR LF: a bare LF only moves down
    raw.c_cc[VMIN] = 1;                 // a read returns as soon as one byte is there
    raw.c_cc[VTIME] = 0;
    shared.rawModes = raw;
    // Marked before the modes change, so that a signal arriving at any
    // moment around the change puts the saved modes back.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    shared.rawActive = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // TCSANOW, not TCSAFLUSH: keys typed ahead stay in the queue.
    int changed;
    while ((changed = tcsetattr(device.inFd, TCSANOW, &raw)) != 0 && errno == EINTR) {
    }
    if (changed != 0) {
        shared.rawActive = 0;
        return;
    }
    device.rawMode = true;
}

}   // namespace

void TerminalDeviceDeleter::operator()(TerminalDevice* device) const
{
    std::string ignored;
    restoreModes(*device, false, ignored);
    if (device->ownsDevice)
        close(device->inFd);
    delete device;
}

TerminalDevicePtr deviceOn(int inFd, int outFd, int transcriptFd, int errFd)
{
    TerminalDevicePtr device(new TerminalDevice);
    device->inFd = inFd;
    device->outFd = outFd;
    device->transcriptFd = transcriptFd;
    device->errFd = errFd;
    device->inputIsTerminal = isatty(inFd) == 1;
    device->outputIsTerminal = isatty(outFd) == 1;
    return device;
}

OpenedTerminal openTerminalOn(int inFd, int outFd, int transcriptFd, int errFd)
{
    OpenedTerminal opened{deviceOn(inFd, outFd, transcriptFd, errFd), {}};
    TerminalDevice& device = *opened.device;

    // Everything a handler reads is in place before the first handler is
    // installed and before the terminal is touched.
    shared.keyboardFd = inFd;
    shared.screenFd = device.outputIsTerminal ? outFd : -1;
    if (device.inputIsTerminal && tcgetattr(inFd, &device.savedModes) != 0)
        device.inputIsTerminal = false;
    shared.savedModes = device.savedModes;
    installSignalHandlers();
    if (device.inputIsTerminal)
        enterRawMode(device);
    // The console hides the cursor with its first bytes.
    if (device.outputIsTerminal)
        shared.cursorHidden = 1;

    TerminalFacts& facts = opened.facts;
    facts.inputIsTerminal = device.inputIsTerminal;
    facts.outputIsTerminal = device.outputIsTerminal;
    facts.hasTranscript = transcriptFd >= 0;
    facts.utf8 = localeShowsUtf8();
    // When the keyboard and the screen are the same terminal, a bare line
    // feed is the shortest move down.
    struct stat keyboard = {};
    struct stat screen = {};
    facts.lineFeedKeepsColumn = device.rawMode && device.outputIsTerminal && fstat(inFd, &keyboard) == 0 &&
                                fstat(outFd, &screen) == 0 && keyboard.st_rdev == screen.st_rdev;
    // Only where the terminal itself would have stopped the program.
    facts.suspendKeyStops = device.rawMode && (device.savedModes.c_lflag & ISIG) != 0;
    const char* noColour = std::getenv("NO_COLOR");
    facts.monochrome = noColour != nullptr && noColour[0] != '\0';
    const char* terminalType = std::getenv("TERM");
    facts.screenCannotDraw =
        device.outputIsTerminal && terminalType != nullptr && std::string_view(terminalType) == "dumb";
    return opened;
}

void guardStandardStreams()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: the closed one, as those below it are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

OpenedTerminal openStandardTerminal()
{
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) != 1) {
        int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            OpenedTerminal opened = openTerminalOn(tty, tty, STDOUT_FILENO, STDERR_FILENO);
            opened.device->ownsDevice = true;
            return opened;
        }
    }
    return openTerminalOn(STDIN_FILENO, STDOUT_FILENO, -1, STDERR_FILENO);
}

bool writeFrame(TerminalDevice& device, const Frame& frame, std::string& error)
{
    // The bytes go as they are: the shadow grid is for platforms that draw cells.
    return writeTo(device, device.outFd, frame.bytes, error);
}

bool writeText(TerminalDevice& device, TextStream stream, std::string_view bytes, std::string& error)
{
    return writeTo(device, stream == TextStream::Transcript ? device.transcriptFd : device.errFd, bytes,
                   error);
}

TerminalSize terminalSize(TerminalDevice& device)
{
    winsize size{};
    if (ioctl(device.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        return {size.ws_row, size.ws_col};
    return {};
}

InputRead readInput(TerminalDevice& device, int timeoutMs)
{
    InputRead got;
    const int wakeFd = shared.wakePipe[0];
    // select() and not poll(): poll() reports a terminal device as invalid
    // on some systems, and the wait would spin.
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    if (!device.inputEnded) {
        FD_SET(device.inFd, &readable);
        highest = device.inFd;
    } else if (timeoutMs == 0 || wakeFd < 0) {
        got.ended = true;
        return got;
    }
    if (wakeFd >= 0) {
        FD_SET(wakeFd, &readable);
        highest = std::max(highest, wakeFd);
    }
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    int ready = select(highest + 1, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
    if (device.inputEnded) {
        got.ended = true;
        return got;
    }
    if (ready <= 0 || !FD_ISSET(device.inFd, &readable))
        return got;
    std::uint8_t buffer[4096];
    ssize_t n = ::read(device.inFd, buffer, sizeof buffer);
    if (n > 0) {
        got.bytes.assign(buffer, buffer + n);
        return got;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A closed pipe, a hung-up terminal or a read error: no key will come.
        device.inputEnded = true;
        got.ended = true;
    }
    return got;
}

void discardTypeAhead(TerminalDevice& device)
{
    tcflush(device.inFd, TCIFLUSH);
}

TerminalEvents takeEvents(TerminalDevice&)
{
    TerminalEvents taken;
    if (shared.resized) {
        shared.resized = 0;
        taken.resized = true;
    }
    if (shared.resumed) {
        shared.resumed = 0;
        taken.resumed = true;
    }
    if (shared.wakePipe[0] >= 0) {
        char drain[64];
        while (::read(shared.wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    return taken;
}

void suspendProcess(TerminalDevice&)
{
    std::raise(SIGTSTP);
}

void boundOutputWaits(TerminalDevice& device, std::chrono::milliseconds limit)
{
    device.outputWaitLimitMs = static_cast<int>(std::max<long long>(0, limit.count()));
}

bool restoreModes(TerminalDevice& device, bool drain, std::string& error)
{
    shared.cursorHidden = 0;
    if (!device.rawMode)
        return true;
    // TCSADRAIN: the last screen reaches the terminal before its modes
    // change; within the bound, by waiting for the queue to empty first.
    if (drain && device.outputWaitLimitMs >= 0)
        drain = drainBounded(device);
    int changed;
    while ((changed = tcsetattr(device.inFd, drain ? TCSADRAIN : TCSANOW, &device.savedModes)) != 0 &&
           errno == EINTR) {
    }
    // Refused or not, the modes are not tried again: no later way out could
    // do better, and a signal handler must not find them still to restore.
    device.rawMode = false;
    shared.rawActive = 0;
    if (changed == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

void setEmergencyTail(TerminalDevice&, std::string_view bytes)
{
    int next = 1 - shared.tailIndex;
    std::size_t length = std::min(bytes.size(), sizeof shared.tail[0]);
    if (length > 0)
        std::memcpy(shared.tail[next], bytes.data(), length);
    shared.tailLength[next] = static_cast<sig_atomic_t>(length);
    shared.tailIndex = next;
}

void writeEmergencyTail(TerminalDevice&)
{
    int i = shared.tailIndex;
    if (shared.screenFd >= 0)
        writeAll(shared.screenFd,
                 std::string_view(shared.tail[i], static_cast<std::size_t>(shared.tailLength[i])));
}

bool writeStandard(StandardStream stream, std::string_view bytes, std::string& error)
{
    return writeReporting(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, bytes, error);
}

}   // namespace Platform
