// The terminal layer: modes, signals and the one place bytes reach the
// screen.
//
// Sequences the console sends (all ECMA-48 / VT100, none needs a query):
//   ESC [ ? 25 l / ESC [ ? 25 h   hide / show the text cursor
//   ESC [ 0 ; fg ; 40 m           reset attributes, foreground, black background
//   ESC [ fg m                    foreground only (30-37, 90-97)
//   ESC [ 0 m                     attributes back to the terminal's defaults (at the end)
//   ESC [ H  ESC [ J              home and erase the screen (every clear)
//   ESC [ r ; c H                 absolute cursor position
//   ESC [ n A / B / C / D         cursor up / down / right / left by n
//   ESC [ n E / F                 n rows down / up, to column 1
//   ESC [ n G / ESC [ n d         to column n / to row n
//   ESC M                         one row up (never on the top row, where it scrolls)
//   ESC [ J                       erase to the end of the screen (line input)
//   CR, LF, BS                    carriage return, line feed, backspace
//   BEL                           the line input's beep
// The alternate screen is never used: what the program showed stays when
// it ends.
#include "console/TerminalIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Console {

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
        writeRaw(shared.screenFd, "\x1b[?25l", 6);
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

// The failed write that ends the run: which output, and why.
struct OutputFailure {
    const char* output = nullptr;   // nullptr: nothing failed
    int error = 0;
    bool screen = false;   // the screen failed, not the transcript
};

// Sends the screen's bytes and the transcript's, each to its descriptor.
OutputFailure writePending(Terminal& term)
{
    OutputFailure failure;
    std::string bytes;
    bytes.swap(term.out);
    if (!bytes.empty() && !writeAll(term.outFd, bytes))
        failure = {term.outputIsTerminal ? "the terminal" : "standard output", errno, true};
    if (term.transcriptFd >= 0) {
        bytes.clear();
        bytes.swap(term.transcript);
        if (!bytes.empty() && !writeAll(term.transcriptFd, bytes) && !failure.output)
            failure = {"standard output", errno, false};
    }
    return failure;
}

// Ends the run after a failed output: the keyboard's modes back, the screen
// left as a stop leaves it where it still works, and one line on the error
// output that says what failed and what the run had done by then.
[[noreturn]] void outputLost(Terminal& term, const OutputFailure& failure)
{
    term.out.clear();
    term.transcript.clear();
    if (term.rawMode) {
        while (tcsetattr(term.inFd, TCSANOW, &term.savedModes) != 0 && errno == EINTR) {
        }
        term.rawMode = false;
        shared.rawActive = 0;
    }
    if (!failure.screen && shared.screenFd >= 0) {
        // The screen took what it was sent: the tail goes below that.
        updateEmergencyTail(term);
        int i = shared.tailIndex;
        writeAll(shared.screenFd,
                 std::string_view(shared.tail[i], static_cast<std::size_t>(shared.tailLength[i])));
    }
    setEmergencyTail({});

    std::string line = "korvid: cannot write to ";
    line += failure.output;
    line += ": ";
    line += std::strerror(failure.error);
    if (!term.outcome.empty())
        line += "; " + term.outcome;
    line += '\n';
    // The reason of a fatal stop that was under way still belongs on record.
    if (!term.closingNote.empty())
        line += "korvid: " + term.closingNote + '\n';
    if (term.errFd >= 0)
        writeAll(term.errFd, line);
    std::exit(255);
}

}   // namespace

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void flushOutput(Terminal& term)
{
    OutputFailure failure = writePending(term);
    if (failure.output)
        outputLost(term, failure);
}

void transcribe(Terminal& term, std::string_view text)
{
    if (term.transcriptFd < 0)
        return;
    for (char byte : text)
        term.transcript += glyphBytes(static_cast<std::uint8_t>(byte), term.utf8);
}

void transcribeLineEnd(Terminal& term)
{
    if (term.transcriptFd >= 0)
        term.transcript += '\n';
}

void enterRawMode(Terminal& term)
{
    termios raw = term.savedModes;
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
    while ((changed = tcsetattr(term.inFd, TCSANOW, &raw)) != 0 && errno == EINTR) {
    }
    if (changed != 0) {
        shared.rawActive = 0;
        return;
    }
    term.rawMode = true;

    // When the keyboard and the screen are the same terminal, a bare line
    // feed is the shortest move down.
    struct stat keyboard = {};
    struct stat screen = {};
    term.view.lineFeedKeepsColumn = term.outputIsTerminal && fstat(term.inFd, &keyboard) == 0 &&
                                    fstat(term.outFd, &screen) == 0 && keyboard.st_rdev == screen.st_rdev;
}

void restoreTerminal(Terminal& term)
{
    if (term.outputIsTerminal) {
        term.out += "\x1b[0m\x1b[?25h";
        term.cursorShown = true;
        shared.cursorHidden = 0;
    }
    OutputFailure failure = writePending(term);
    if (failure.output)
        outputLost(term, failure);
    if (term.rawMode) {
        // TCSADRAIN: the last screen reaches the terminal before its modes change.
        while (tcsetattr(term.inFd, TCSADRAIN, &term.savedModes) != 0 && errno == EINTR) {
        }
        term.rawMode = false;
        shared.rawActive = 0;
    }
    setEmergencyTail({});
}

void setEmergencyTail(std::string_view bytes)
{
    int next = 1 - shared.tailIndex;
    std::size_t length = std::min(bytes.size(), sizeof shared.tail[0]);
    if (length > 0)
        std::memcpy(shared.tail[next], bytes.data(), length);
    shared.tailLength[next] = static_cast<sig_atomic_t>(length);
    shared.tailIndex = next;
}

PendingSignals takePendingSignals()
{
    PendingSignals taken;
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

int signalWakeFd()
{
    return shared.wakePipe[0];
}

void refreshSize(Terminal& term)
{
    term.rows = screenRows;
    term.cols = screenCols;
    if (!term.outputIsTerminal)
        return;
    winsize size{};
    if (ioctl(term.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        term.rows = size.ws_row;
        term.cols = size.ws_col;
    }
}

Terminal open(int inFd, int outFd, int transcriptFd, int errFd)
{
    Terminal term;
    term.inFd = inFd;
    term.outFd = outFd;
    term.transcriptFd = transcriptFd;
    term.errFd = errFd;
    term.inputIsTerminal = isatty(inFd) == 1;
    term.outputIsTerminal = isatty(outFd) == 1;

    // Only the character set is taken from the locale: it decides between
    // UTF-8 glyphs and ASCII look-alikes, on the screen and from the keyboard.
    std::setlocale(LC_CTYPE, "");
    term.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    term.decoder.utf8 = term.utf8;
    term.decoder.lineFeedIsEnter = !term.inputIsTerminal;
    term.escapeDelay = escapeDelayFrom(std::getenv("ESCDELAY"));
    refreshSize(term);

    // Everything a handler reads is in place before the first handler is
    // installed and before the terminal is touched.
    shared.keyboardFd = inFd;
    shared.screenFd = term.outputIsTerminal ? outFd : -1;
    if (term.inputIsTerminal && tcgetattr(inFd, &term.savedModes) != 0)
        term.inputIsTerminal = false;
    shared.savedModes = term.savedModes;
    installSignalHandlers();
    if (term.inputIsTerminal)
        enterRawMode(term);
    if (term.outputIsTerminal) {
        term.out += "\x1b[?25l";
        term.cursorShown = false;
        shared.cursorHidden = 1;
        setEmergencyTail("\x1b[0m\x1b[?25h");
    }
    return term;
}

}   // namespace Console
