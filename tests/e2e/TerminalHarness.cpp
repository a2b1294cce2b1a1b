#include "TerminalHarness.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// libvterm is a C library; its header is kept out of our warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <vterm.h>
#pragma GCC diagnostic pop

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, its last bytes may still be on their way
// through the pty: output counts as complete once the master has been
// quiet this long.
constexpr milliseconds drainQuiet{50};
// How long the destructor lets a program handle SIGTERM before SIGKILL.
constexpr milliseconds termGrace{500};

std::string systemError(std::string_view what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Text of a run of cells: erased cells are blanks, the second half of a
// wide glyph adds nothing, trailing blanks are trimmed.
std::string cellsText(const VTermScreenCell* cells, int count)
{
    std::string text;
    for (int col = 0; col < count; ++col) {
        const VTermScreenCell& cell = cells[col];
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            appendUtf8(text, cell.chars[i]);
        if (cell.width == 2)
            ++col;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

VTermScreenCell screenCell(const TerminalRun& run, int row, int col)
{
    VTermScreenCell cell{};
    VTermPos pos{row - 1, col - 1};
    vterm_screen_get_cell(run.screen, pos, &cell);
    return cell;
}

int colourValue(const VTermColor& colour, bool isDefault)
{
    if (isDefault)
        return defaultColour;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return colour.indexed.idx;
    return rgbColour;
}

// Writes every byte to a descriptor that may be non-blocking, waiting for
// room until the deadline. Returns 0 or the error.
int writeAllTo(int fd, std::string_view bytes, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return 0;
}

// --- libvterm callbacks ----------------------------------------------------

// The terminal's answers to the program's queries (a cursor position
// report, a device attributes reply) go back as typed input.
void onTerminalReply(const char* bytes, size_t length, void* user)
{
    auto* run = static_cast<TerminalRun*>(user);
    writeAllTo(run->master, std::string_view(bytes, length), milliseconds{1000});
}

int onTermProp(VTermProp prop, VTermValue* value, void* user)
{
    auto* run = static_cast<TerminalRun*>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        run->cursorVisible = value->boolean != 0;
        run->cursorWasHidden = run->cursorWasHidden || !run->cursorVisible;
        break;
    case VTERM_PROP_CURSORBLINK: run->cursorBlink = value->boolean != 0; break;
    case VTERM_PROP_CURSORSHAPE: run->cursorShape = value->number; break;
    case VTERM_PROP_ALTSCREEN: run->altScreen = value->boolean != 0; break;
    default: break;
    }
    return 1;
}

int onScrollOff(int cols, const VTermScreenCell* cells, void* user)
{
    static_cast<TerminalRun*>(user)->scrolledOff.push_back(cellsText(cells, cols));
    return 1;
}

const VTermScreenCallbacks screenCallbacks = [] {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = onTermProp;
    callbacks.sb_pushline = onScrollOff;
    return callbacks;
}();

// --- the child -------------------------------------------------------------

// What the child needs, prepared before fork so that the child only makes
// async-signal-safe calls.
struct ChildPlan {
    std::vector<std::string> argvStore;
    std::vector<std::string> envStore;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string workDir;
    int slave = -1;
    int stdinFd = -1;   // what becomes 0, 1 and 2
    int stdoutFd = -1;
    int errorPipe = -1;   // the child reports a failed set-up here
};

std::vector<std::string> environmentFor(const LaunchOptions& options)
{
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        "TERM=xterm-256color",
        options.locale == Locale::Utf8 ? "LANG=C.UTF-8" : "LANG=C",
        std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"),
    };
    for (const std::string& extra : options.extraEnv) {
        // getenv() takes the first match, so a variable is replaced, not added twice.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& var) { return var.starts_with(name); });
        env.push_back(extra);
    }
    return env;
}

[[noreturn]] void failInChild(int errorPipe)
{
    int error = errno;
    ssize_t ignored = ::write(errorPipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan)
{
    // The test process ignores SIGPIPE, and whoever started the tests may
    // have had others ignored: the program must inherit none of that.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setsid() < 0)
        failInChild(plan.errorPipe);
    if (::ioctl(plan.slave, TIOCSCTTY, 0) < 0)
        failInChild(plan.errorPipe);
    if (::dup2(plan.stdinFd, 0) < 0 || ::dup2(plan.stdoutFd, 1) < 0 || ::dup2(plan.slave, 2) < 0)
        failInChild(plan.errorPipe);
    if (!plan.workDir.empty() && ::chdir(plan.workDir.c_str()) < 0)
        failInChild(plan.errorPipe);
    // Nothing of the test's but 0, 1 and 2 survives the exec.
    ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    failInChild(plan.errorPipe);
}

void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void noteExit(TerminalRun& run, int status)
{
    run.exitStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool reapIfEnded(TerminalRun& run)
{
    if (run.exitStatus)
        return true;
    if (run.pid <= 0)
        return false;
    int status = 0;
    pid_t got = ::waitpid(run.pid, &status, WNOHANG);
    if (got == run.pid) {
        noteExit(run, status);
        return true;
    }
    return false;
}

// Reads what is waiting on the master and the stdout pipe. Returns true
// when anything came.
bool readAvailable(TerminalRun& run, int timeoutMs)
{
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = {run.master, POLLIN, 0};
    if (run.stdoutReader >= 0)
        fds[count++] = {run.stdoutReader, POLLIN, 0};
    int ready = ::poll(fds, count, timeoutMs);
    if (ready <= 0)
        return false;

    bool got = false;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
        ssize_t n;
        while ((n = ::read(run.master, buffer, sizeof buffer)) > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
            vterm_input_write(run.vt, buffer, static_cast<std::size_t>(n));
            got = true;
        }
    }
    if (count > 1 && (fds[1].revents & (POLLIN | POLLHUP))) {
        ssize_t n = ::read(run.stdoutReader, buffer, sizeof buffer);
        if (n > 0) {
            run.capturedStdout.append(buffer, static_cast<std::size_t>(n));
            got = true;
        } else if (n == 0) {
            closeFd(run.stdoutReader);
        }
    }
    return got;
}

// Once the program has ended: takes in what is still in transit.
void drainAfterExit(TerminalRun& run)
{
    while (readAvailable(run, static_cast<int>(drainQuiet.count()))) {
    }
}

std::string exitNote(const TerminalRun& run)
{
    if (!run.exitStatus)
        return "the program is still running";
    return "the program ended with status " + std::to_string(*run.exitStatus);
}

::testing::AssertionResult waitFailure(const TerminalRun& run, std::string_view what, bool ended)
{
    return ::testing::AssertionFailure() << (ended ? "the program ended before " : "timed out waiting for ")
                                         << what << " (" << exitNote(run) << ")\n"
                                         << screenDump(run);
}

}   // namespace

void PrintTo(const TerminalModes& modes, std::ostream* os)
{
    *os << std::hex << "{iflag 0x" << modes.iflag << ", oflag 0x" << modes.oflag << ", lflag 0x"
        << modes.lflag << ", cflag 0x" << modes.cflag << ", cc";
    for (cc_t c : modes.cc)
        *os << ' ' << static_cast<unsigned>(c);
    *os << std::dec << '}';
}

void PrintTo(const Cell& cell, std::ostream* os)
{
    std::string glyph;
    appendUtf8(glyph, cell.codePoint);
    *os << "{'" << glyph << "' U+" << std::hex << std::uppercase << std::setw(4) << std::setfill('0')
        << static_cast<std::uint32_t>(cell.codePoint) << std::dec << std::setfill(' ') << ", fg " << cell.fg
        << ", bg " << cell.bg << (cell.bold ? ", bold" : "") << (cell.blink ? ", blink" : "")
        << (cell.reverse ? ", reverse" : "") << ", width " << cell.width << '}';
}

TerminalRun::~TerminalRun()
{
    if (pid > 0 && !exitStatus) {
        ::kill(pid, SIGTERM);
        // Keep reading: a program that restores the screen on SIGTERM must
        // not block on a full pty.
        const auto deadline = Clock::now() + termGrace;
        while (!reapIfEnded(*this) && Clock::now() < deadline)
            readAvailable(*this, 10);
        if (!exitStatus) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            noteExit(*this, status);
        }
    }
    if (vt)
        vterm_free(vt);
    closeFd(stdinWriter);
    closeFd(stdoutReader);
    closeFd(slave);
    closeFd(master);
}

std::unique_ptr<TerminalRun> startInTerminal(const LaunchOptions& options)
{
    auto run = std::make_unique<TerminalRun>();
    if (options.argv.empty()) {
        ADD_FAILURE() << "startInTerminal: no program given";
        return run;
    }

    // A write to a pipe whose reader has gone must fail, not end the tests.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    run->rows = options.rows;
    run->cols = options.cols;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    if (::openpty(&run->master, &run->slave, nullptr, nullptr, &size) < 0) {
        ADD_FAILURE() << systemError("openpty", errno);
        return run;
    }
    setCloseOnExec(run->master);
    setCloseOnExec(run->slave);
    ::fcntl(run->master, F_SETFL, ::fcntl(run->master, F_GETFL) | O_NONBLOCK);
    run->modesAtStart = slaveModes(*run);

    run->vt = vterm_new(options.rows, options.cols);
    vterm_set_utf8(run->vt, 1);
    vterm_output_set_callback(run->vt, onTerminalReply, run.get());
    run->state = vterm_obtain_state(run->vt);
    run->screen = vterm_obtain_screen(run->vt);
    vterm_screen_enable_altscreen(run->screen, 1);
    vterm_screen_set_callbacks(run->screen, &screenCallbacks, run.get());
    vterm_screen_reset(run->screen, 1);

    ChildPlan plan;
    plan.argvStore = options.argv;
    plan.envStore = environmentFor(options);
    for (auto& arg : plan.argvStore)
        plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    for (auto& var : plan.envStore)
        plan.envp.push_back(var.data());
    plan.envp.push_back(nullptr);
    plan.workDir = options.workDir.string();
    plan.slave = plan.stdinFd = plan.stdoutFd = run->slave;

    int stdinPipe[2] = {-1, -1};
    int stdoutPipe[2] = {-1, -1};
    int stdoutFile = -1;
    int errorPipe[2] = {-1, -1};
    auto closeChildEnds = [&] {
        closeFd(stdinPipe[0]);
        closeFd(stdoutPipe[1]);
        closeFd(stdoutFile);
        closeFd(errorPipe[1]);
    };
    if (options.stdinFromPipe) {
        if (::pipe2(stdinPipe, O_CLOEXEC) < 0) {
            ADD_FAILURE() << systemError("pipe for stdin", errno);
            return run;
        }
        plan.stdinFd = stdinPipe[0];
        run->stdinWriter = stdinPipe[1];
    }
    if (options.stdoutTo == OutputTo::Pipe) {
        if (::pipe2(stdoutPipe, O_CLOEXEC) < 0) {
            ADD_FAILURE() << systemError("pipe for stdout", errno);
            closeChildEnds();
            return run;
        }
        plan.stdoutFd = stdoutPipe[1];
        run->stdoutReader = stdoutPipe[0];
    } else if (options.stdoutTo == OutputTo::ClosedPipe) {
        if (::pipe2(stdoutPipe, O_CLOEXEC) < 0) {
            ADD_FAILURE() << systemError("pipe for stdout", errno);
            closeChildEnds();
            return run;
        }
        closeFd(stdoutPipe[0]);
        plan.stdoutFd = stdoutPipe[1];
    } else if (options.stdoutTo == OutputTo::File) {
        stdoutFile = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (stdoutFile < 0) {
            ADD_FAILURE() << systemError("open " + options.stdoutFile.string(), errno);
            closeChildEnds();
            return run;
        }
        plan.stdoutFd = stdoutFile;
    }
    if (::pipe2(errorPipe, O_CLOEXEC) < 0) {
        ADD_FAILURE() << systemError("pipe", errno);
        closeChildEnds();
        return run;
    }
    plan.errorPipe = errorPipe[1];

    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << systemError("fork", errno);
        closeChildEnds();
        closeFd(errorPipe[0]);
        return run;
    }
    if (pid == 0)
        runChild(plan);

    closeChildEnds();
    int childError = 0;
    ssize_t n;
    while ((n = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    closeFd(errorPipe[0]);
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << systemError("cannot start " + options.argv[0], childError);
        return run;
    }
    run->pid = pid;
    return run;
}

// --- reading the screen ----------------------------------------------------

std::string rowText(const TerminalRun& run, int row)
{
    if (!run.screen || row < 1 || row > run.rows)
        return {};
    std::vector<VTermScreenCell> cells(static_cast<std::size_t>(run.cols));
    for (int col = 1; col <= run.cols; ++col)
        cells[static_cast<std::size_t>(col - 1)] = screenCell(run, row, col);
    return cellsText(cells.data(), run.cols);
}

Cell cellAt(const TerminalRun& run, int row, int col)
{
    Cell result;
    if (!run.screen || row < 1 || row > run.rows || col < 1 || col > run.cols)
        return result;
    VTermScreenCell cell = screenCell(run, row, col);
    if (cell.chars[0] != 0)
        result.codePoint = static_cast<char32_t>(cell.chars[0]);
    result.fg = colourValue(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    result.bg = colourValue(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    result.bold = cell.attrs.bold != 0;
    result.blink = cell.attrs.blink != 0;
    result.reverse = cell.attrs.reverse != 0;
    result.width = static_cast<unsigned char>(cell.width);
    return result;
}

Cursor cursorOf(const TerminalRun& run)
{
    Cursor cursor;
    cursor.visible = run.cursorVisible;
    if (!run.state)
        return cursor;
    VTermPos pos{};
    vterm_state_get_cursorpos(run.state, &pos);
    cursor.row = pos.row + 1;
    cursor.col = pos.col + 1;
    return cursor;
}

std::vector<std::string> screenLines(const TerminalRun& run)
{
    std::vector<std::string> lines;
    for (int row = 1; row <= run.rows; ++row)
        lines.push_back(rowText(run, row));
    return lines;
}

std::string screenDump(const TerminalRun& run)
{
    const Cursor cursor = cursorOf(run);
    std::ostringstream out;
    out << "screen " << run.rows << " x " << run.cols << ", cursor at row " << cursor.row << " col "
        << cursor.col << (cursor.visible ? " (visible)" : " (hidden)") << ":\n";
    for (int row = 1; row <= run.rows; ++row)
        out << std::setw(2) << row << " |" << rowText(run, row) << "\n";
    return out.str();
}

// --- waiting ---------------------------------------------------------------

void pump(TerminalRun& run, milliseconds budget)
{
    if (run.pid <= 0)
        return;
    const bool endedBefore = run.exitStatus.has_value();
    readAvailable(run, static_cast<int>(budget.count()));
    while (readAvailable(run, 0)) {
    }
    if (!endedBefore && reapIfEnded(run))
        drainAfterExit(run);
}

::testing::AssertionResult waitUntil(TerminalRun& run,
                                     const std::function<bool(const TerminalRun&)>& condition,
                                     std::string_view what, milliseconds timeout)
{
    if (run.pid <= 0)
        return ::testing::AssertionFailure() << "no program is running, so no " << what;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition(run))
            return ::testing::AssertionSuccess();
        if (run.exitStatus) {
            // Everything it wrote is in: the condition will not come.
            return waitFailure(run, what, true);
        }
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return waitFailure(run, what, false);
        pump(run, std::min(left, milliseconds{20}));
    }
}

::testing::AssertionResult waitForText(TerminalRun& run, std::string_view text, milliseconds timeout)
{
    const std::string wanted(text);
    return waitUntil(
        run,
        [&](const TerminalRun& r) {
            for (int row = 1; row <= r.rows; ++row)
                if (rowText(r, row).find(wanted) != std::string::npos)
                    return true;
            return false;
        },
        "the text \"" + wanted + "\" on the screen", timeout);
}

::testing::AssertionResult waitForRow(TerminalRun& run, int row, std::string_view text, milliseconds timeout)
{
    const std::string wanted(text);
    return waitUntil(
        run, [&](const TerminalRun& r) { return rowText(r, row) == wanted; },
        "row " + std::to_string(row) + " to read \"" + wanted + "\"", timeout);
}

bool hasExited(const TerminalRun& run)
{
    return run.exitStatus.has_value();
}

std::optional<int> waitForExit(TerminalRun& run, milliseconds timeout)
{
    if (run.pid <= 0) {
        ADD_FAILURE() << "waitForExit: no program was started";
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    while (!run.exitStatus) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "timed out waiting for the program to end\n" << screenDump(run);
            return std::nullopt;
        }
        pump(run, std::min(left, milliseconds{20}));
    }
    return run.exitStatus;
}

std::optional<int> waitForExitUnread(TerminalRun& run, milliseconds timeout)
{
    if (run.pid <= 0) {
        ADD_FAILURE() << "waitForExitUnread: no program was started";
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    while (!reapIfEnded(run)) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "timed out waiting for the program to end, its terminal unread";
            return std::nullopt;
        }
        ::usleep(2000);
    }
    return run.exitStatus;
}

std::optional<int> pressUntilExit(TerminalRun& run, std::string_view key, milliseconds interval,
                                  milliseconds timeout)
{
    if (run.pid <= 0) {
        ADD_FAILURE() << "pressUntilExit: no program was started";
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    while (!run.exitStatus) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the program did not end on a key press\n" << screenDump(run);
            return std::nullopt;
        }
        sendKeys(run, key);
        const auto next = Clock::now() + interval;
        while (!run.exitStatus && Clock::now() < next)
            pump(run, milliseconds{10});
    }
    return run.exitStatus;
}

// --- driving ---------------------------------------------------------------

void sendKeys(TerminalRun& run, std::string_view bytes)
{
    if (run.master < 0)
        return;
    if (int error = writeAllTo(run.master, bytes, milliseconds{2000}))
        ADD_FAILURE() << systemError("typing on the terminal", error) << "\n" << screenDump(run);
}

void writeStdin(TerminalRun& run, std::string_view bytes)
{
    if (run.stdinWriter < 0) {
        ADD_FAILURE() << "writeStdin: stdin is not a pipe, or it was closed";
        return;
    }
    if (int error = writeAllTo(run.stdinWriter, bytes, milliseconds{2000}))
        ADD_FAILURE() << systemError("writing to the program's stdin", error);
}

void closeStdin(TerminalRun& run)
{
    closeFd(run.stdinWriter);
}

void resize(TerminalRun& run, int rows, int cols)
{
    if (!run.vt)
        return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(run.master, TIOCSWINSZ, &size) < 0) {
        ADD_FAILURE() << systemError("TIOCSWINSZ", errno);
        return;
    }
    vterm_set_size(run.vt, rows, cols);
    run.rows = rows;
    run.cols = cols;
}

void resizeScreenOnly(TerminalRun& run, int rows, int cols)
{
    if (!run.vt)
        return;
    vterm_set_size(run.vt, rows, cols);
    run.rows = rows;
    run.cols = cols;
}

void sendSignal(TerminalRun& run, int signal)
{
    if (run.pid <= 0 || run.exitStatus) {
        ADD_FAILURE() << "sendSignal: the program is not running (" << exitNote(run) << ")";
        return;
    }
    ::kill(run.pid, signal);
}

void feedTerminal(TerminalRun& run, std::string_view bytes)
{
    if (run.vt)
        vterm_input_write(run.vt, bytes.data(), bytes.size());
}

int unreadInput(const TerminalRun& run)
{
    int count = 0;
    if (run.slave < 0 || ::ioctl(run.slave, FIONREAD, &count) < 0)
        return -1;
    return count;
}

std::optional<pid_t> childOf(pid_t parent)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...: comm may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

namespace {

// The bytes the process has read so far, from /proc/<pid>/io; -1 when it
// cannot be read (the process is gone).
long long bytesReadBy(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return -1;
}

}   // namespace

::testing::AssertionResult typeUntilRead(TerminalRun& run, std::string_view bytes, milliseconds timeout)
{
    const long long before = bytesReadBy(run.pid);
    if (before < 0)
        return ::testing::AssertionFailure() << "no count of the bytes the program read";
    sendKeys(run, bytes);
    const long long wanted = before + static_cast<long long>(bytes.size());
    return waitUntil(
        run, [&](const TerminalRun& r) { return bytesReadBy(r.pid) >= wanted; },
        "the program to read the " + std::to_string(bytes.size()) + " bytes typed", timeout);
}

TerminalModes slaveModes(const TerminalRun& run)
{
    TerminalModes modes;
    termios t{};
    if (::tcgetattr(run.slave, &t) < 0) {
        ADD_FAILURE() << systemError("tcgetattr", errno);
        return modes;
    }
    modes.iflag = t.c_iflag;
    modes.oflag = t.c_oflag;
    modes.lflag = t.c_lflag;
    modes.cflag = t.c_cflag;
    std::copy(std::begin(t.c_cc), std::end(t.c_cc), modes.cc.begin());
    return modes;
}

}   // namespace e2e
