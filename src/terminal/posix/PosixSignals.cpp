// The signals on POSIX: the handlers that put the terminal back on every
// sudden way out (termination from outside, crashes), stop and continue
// with the shell's job control, and note resizes, all waking a key wait
// through the wake pipe; and the emergency tail they write. The handlers
// use only async-signal-safe calls on what they share.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "terminal/posix/PosixDevice.h"
#include "terminal/pure/VtSequences.h"

namespace Console {

SignalShared signalShared;

namespace {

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
    if (!signalShared.rawActive)
        return;
    while (tcsetattr(signalShared.keyboardFd, TCSANOW, &signalShared.savedModes) != 0 && errno == EINTR) {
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
    writeRaw(fd, bytes, length);
    if ((flags & O_NONBLOCK) == 0)
        fcntl(fd, F_SETFL, flags);
}

// The modes first, since they matter most and never wait for the
// terminal; then the bytes that leave the screen as a stop would.
void emergencyRestore()
{
    restoreModesNow();
    int i = signalShared.tailIndex;
    if (signalShared.screenFd >= 0 && signalShared.tailLength[i] > 0)
        writeTailWithoutBlocking(signalShared.screenFd, signalShared.tail[i],
                                 static_cast<std::size_t>(signalShared.tailLength[i]));
}

void wake()
{
    if (signalShared.wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = ::write(signalShared.wakePipe[1], &byte, 1);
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
    const int i = signalShared.noteIndex;
    if (signalShared.errorFd >= 0 && signalShared.noteLength[i] > 0)
        writeTailWithoutBlocking(signalShared.errorFd, signalShared.note[i],
                                 static_cast<std::size_t>(signalShared.noteLength[i]));
    setHandler(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void backToRawMode()
{
    if (signalShared.rawActive)
        tcsetattr(signalShared.keyboardFd, TCSANOW, &signalShared.rawModes);
    if (signalShared.cursorHidden && signalShared.screenFd >= 0)
        writeRaw(signalShared.screenFd, Vt::hideCursor.data(), Vt::hideCursor.size());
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
    signalShared.resumed = 1;
    wake();
    errno = savedErrno;
}

// Continued after a stop that this program did not see coming (SIGSTOP).
void onContinue(int)
{
    int savedErrno = errno;
    backToRawMode();
    signalShared.resumed = 1;
    wake();
    errno = savedErrno;
}

void onResize(int)
{
    int savedErrno = errno;
    signalShared.resized = 1;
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
    if (pipe(signalShared.wakePipe) != 0)
        return false;
    for (int fd : signalShared.wakePipe) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(signalShared.wakePipe[0]);
            close(signalShared.wakePipe[1]);
            return false;
        }
    }
    return true;
}

}   // namespace

void installSignalHandlers()
{
    if (signalShared.wakePipe[0] < 0 && !openWakePipe())
        signalShared.wakePipe[0] = signalShared.wakePipe[1] = -1;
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

TerminalEvents takeEvents(Device& device)
{
    TerminalEvents taken;
    if (signalShared.resized) {
        signalShared.resized = 0;
        taken.resized = true;
    }
    if (signalShared.resumed) {
        signalShared.resumed = 0;
        taken.resumed = true;
        // The stop gave the terminal back in its own colours, and others
        // may have drawn on it since: nothing of its state is known.
        device.screen.view.pen = -1;
        device.screen.view.cursorKnown = false;
    }
    // The wake pipe is drained where a wait finds it readable: a handler
    // sets its flag before it writes, so every byte's flag is seen here.
    return taken;
}

void drainWakePipe()
{
    char drain[64];
    while (::read(signalShared.wakePipe[0], drain, sizeof drain) > 0) {
    }
}

void suspendProcess(Device&)
{
    std::raise(SIGTSTP);
}

void setEmergencyTail(Device& device, std::span<const Console::OutputPiece> tail)
{
    const std::string bytes = Console::terminalBytes(tail, device.screen.utf8);
    int next = 1 - signalShared.tailIndex;
    std::size_t length = std::min(bytes.size(), sizeof signalShared.tail[0]);
    if (length > 0)
        std::memcpy(signalShared.tail[next], bytes.data(), length);
    signalShared.tailLength[next] = static_cast<sig_atomic_t>(length);
    signalShared.tailIndex = next;
}

void setEmergencyNote(Device&, std::string_view line)
{
    int next = 1 - signalShared.noteIndex;
    std::size_t length = std::min(line.size(), sizeof signalShared.note[0]);
    if (length > 0)
        std::memcpy(signalShared.note[next], line.data(), length);
    signalShared.noteLength[next] = static_cast<sig_atomic_t>(length);
    signalShared.noteIndex = next;
}

void writeEmergencyTail(Device&)
{
    int i = signalShared.tailIndex;
    if (signalShared.screenFd >= 0)
        writeAll(
            signalShared.screenFd,
            std::string_view(signalShared.tail[i], static_cast<std::size_t>(signalShared.tailLength[i])));
}

}   // namespace Console
