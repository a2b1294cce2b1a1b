// The terminal seam on POSIX: taking the terminal over (termios modes, the
// controlling terminal, the facts the console learns), reading its input
// over the wake pipe, and giving it back. The output is in
// PosixOutput.cpp, the signal handlers in PosixSignals.cpp.
#include "terminal/Device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "terminal/posix/PosixDevice.h"

namespace Console {

namespace {

void enterRawMode(Device& device)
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
    signalShared.rawModes = raw;
    // Marked before the modes change, so that a signal arriving at any
    // moment around the change puts the saved modes back.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    signalShared.rawActive = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // TCSANOW, not TCSAFLUSH: keys typed ahead stay in the queue.
    int changed;
    while ((changed = tcsetattr(device.inFd, TCSANOW, &raw)) != 0 && errno == EINTR) {
    }
    if (changed != 0) {
        signalShared.rawActive = 0;
        return;
    }
    device.rawMode = true;
}

}   // namespace

void DeviceDeleter::operator()(Device* device) const
{
    std::string ignored;
    restoreModes(*device, false, ignored);
    if (device->ownsDevice)
        close(device->inFd);
    delete device;
}

DevicePtr deviceOn(int inFd, int outFd, int transcriptFd, int errFd)
{
    DevicePtr device(new Device);
    device->inFd = inFd;
    device->outFd = outFd;
    device->transcriptFd = transcriptFd;
    device->errFd = errFd;
    device->inputIsTerminal = isatty(inFd) == 1;
    device->outputIsTerminal = isatty(outFd) == 1;
    return device;
}

OpenedDevice openTerminalOn(int inFd, int outFd, int transcriptFd, int errFd)
{
    OpenedDevice opened{deviceOn(inFd, outFd, transcriptFd, errFd), {}};
    Device& device = *opened.device;

    // Everything a handler reads is in place before the first handler is
    // installed and before the terminal is touched.
    signalShared.keyboardFd = inFd;
    signalShared.screenFd = device.outputIsTerminal ? outFd : -1;
    signalShared.errorFd = errFd;
    if (device.inputIsTerminal && tcgetattr(inFd, &device.savedModes) != 0)
        device.inputIsTerminal = false;
    signalShared.savedModes = device.savedModes;
    installSignalHandlers();
    if (device.inputIsTerminal)
        enterRawMode(device);
    // The console hides the cursor with its first bytes.
    if (device.outputIsTerminal)
        signalShared.cursorHidden = 1;

    DeviceFacts& facts = opened.facts;
    facts.inputIsTerminal = device.inputIsTerminal;
    facts.outputIsTerminal = device.outputIsTerminal;
    facts.hasTranscript = transcriptFd >= 0;
    facts.utf8 = localeShowsUtf8();
    // When the keyboard and the screen are the same terminal, a bare line
    // feed is the shortest move down.
    struct stat keyboard = {};
    struct stat screen = {};
    device.screen.view.lineFeedKeepsColumn = device.rawMode && device.outputIsTerminal &&
                                             fstat(inFd, &keyboard) == 0 && fstat(outFd, &screen) == 0 &&
                                             keyboard.st_rdev == screen.st_rdev;
    // Only where the terminal itself would have stopped the program.
    facts.suspendKeyStops = device.rawMode && (device.savedModes.c_lflag & ISIG) != 0;
    const char* noColour = std::getenv("NO_COLOR");
    facts.monochrome = noColour != nullptr && noColour[0] != '\0';
    device.screen.utf8 = facts.utf8;
    device.screen.view.monochrome = facts.monochrome;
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

OpenedDevice openStandardTerminal()
{
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) != 1) {
        int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            OpenedDevice opened = openTerminalOn(tty, tty, STDOUT_FILENO, STDERR_FILENO);
            opened.device->ownsDevice = true;
            return opened;
        }
    }
    return openTerminalOn(STDIN_FILENO, STDOUT_FILENO, -1, STDERR_FILENO);
}

TerminalSize terminalSize(Device& device)
{
    winsize size{};
    if (ioctl(device.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        return {size.ws_row, size.ws_col};
    return {};
}

InputRead readInput(Device& device, int timeoutMs)
{
    InputRead got;
    const int wakeFd = signalShared.wakePipe[0];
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
    if (ready > 0 && wakeFd >= 0 && FD_ISSET(wakeFd, &readable))
        drainWakePipe();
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

void discardTypeAhead(Device& device)
{
    tcflush(device.inFd, TCIFLUSH);
}

bool restoreModes(Device& device, bool drain, std::string& error)
{
    signalShared.cursorHidden = 0;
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
    signalShared.rawActive = 0;
    if (changed == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

}   // namespace Console
