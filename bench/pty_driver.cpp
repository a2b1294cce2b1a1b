// The benchmark driver: starts a menu program in a pseudo-terminal, waits
// for its complete screen, types keys as xterm sends them, and measures.
//
//   korvid-bench-driver keys    PROGRAM DIR LOG      bytes sent per key
//   korvid-bench-driver idle    PROGRAM DIR SECONDS  processor time while idle
//   korvid-bench-driver startup PROGRAM DIR RUNS     exec to complete screen
//   korvid-bench-driver trivial PROGRAM RUNS         exec to its first byte
//   korvid-bench-driver keyrate PROGRAM DIR KEYS DOWN pty|null   keys from a pipe
//   korvid-bench-driver typed   PROGRAM DIR KEYS     keys typed on the terminal
//   korvid-bench-driver latency PROGRAM DIR RUNS     key to screen
//   korvid-bench-driver echo    PROGRAM RUNS         the terminal's own echo time
//   korvid-bench-driver escdelay PROGRAM DIR RUNS    a lone Esc to the answer and to the exit
//   korvid-bench-driver walk    PROGRAM DIR SEED KEYS LOG   bytes per key of a seeded random walk
//   korvid-bench-driver kinds   PROGRAM DIR          resizes, a stop and continue: bytes
//   korvid-bench-driver storm   PROGRAM DIR GAP LOG  20 sizes GAP ms apart: bytes and writes (strace log)
//   korvid-bench-driver wine    EXE DIR LOG          the Windows console's calls per update (relay log)
//   korvid-bench-driver prompt  PROGRAM DIR          keys at the proceed question: bytes
//   korvid-bench-driver startups RUNS PROGRAM:DIR... exec to complete screen, interleaved
//
// PROGRAM runs in DIR with a clean environment (TERM=xterm-256color,
// LANG and LC_ALL C.UTF-8, PATH), on a pseudo-terminal of 80 x 25. What it
// writes goes into a libvterm screen of that size; keys are encoded by
// libvterm's keyboard, so they follow the modes the program set (cursor
// keys as ESC [ B, or ESC O B after the program asked for application
// mode). Figures are printed as name=value lines on standard output.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vterm.h>

#include "CellMinimum.h"
#include "MenuLayout.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long output must pause before a key's output counts as complete.
constexpr milliseconds quietPeriod{150};
// How long a program may take to show an expected screen at all.
constexpr milliseconds screenDeadline{5000};

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "korvid-bench-driver: %s\n", what.c_str());
    std::exit(2);
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---------------------------------------------------------------------------
// The expected screen

struct ExpectedCell {
    char32_t ch = U' ';
    std::uint8_t colour = bench::lightGrey;
};

using ExpectedScreen = std::array<ExpectedCell, bench::screenRows * bench::screenCols>;

void put(ExpectedScreen& screen, const bench::Piece& piece)
{
    int col = piece.col;
    for (char byte : piece.text) {
        ExpectedCell& cell = screen[static_cast<std::size_t>((piece.row - 1) * bench::screenCols + col - 1)];
        cell.ch = bench::glyphCodePoint(byte);
        cell.colour = piece.colour;
        ++col;
    }
}

ExpectedScreen expectedMenu(const MenuSelection& selection)
{
    ExpectedScreen screen{};
    for (const bench::Piece& piece : bench::fixedPieces())
        put(screen, piece);
    for (int i = 1; i <= optionCount; ++i)
        for (const bench::Piece& piece : bench::optionPieces(selection, i))
            put(screen, piece);
    put(screen, bench::figurePiece(selection));
    return screen;
}

// ---------------------------------------------------------------------------
// The program in its pseudo-terminal

struct Launch {
    std::vector<std::string> argv;
    std::string dir;
    std::vector<std::string> extraEnv;
    int stdinFd = -1;          // standard input from this descriptor instead of the terminal
    bool stdoutNull = false;   // standard output and error to /dev/null, no terminal at all
    int stampFd = -1;          // the child writes its clock reading here just before exec
    std::string stderrPath;    // standard error to this file (created or truncated) instead
};

[[noreturn]] void execChild(const Launch& launch)
{
    if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0)
        _exit(126);
    if (launch.stdinFd >= 0) {
        dup2(launch.stdinFd, STDIN_FILENO);
        close(launch.stdinFd);
    }
    if (launch.stdoutNull) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    if (!launch.stderrPath.empty()) {
        int file = ::open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                    "PATH=/usr/local/bin:/usr/bin:/bin"};
    env.insert(env.end(), launch.extraEnv.begin(), launch.extraEnv.end());
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = launch.argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (launch.stampFd >= 0) {
        const auto stamp = Clock::now().time_since_epoch().count();
        ssize_t ignored = ::write(launch.stampFd, &stamp, sizeof stamp);
        (void)ignored;
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

struct Run {
    pid_t pid = -1;
    int master = -1;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::string captured;             // every byte read since the last clear
    Clock::time_point lastReadAt{};   // the read that brought the last bytes
    std::string toProgram;            // libvterm's replies and encoded keys, not yet sent
    bool outputEnded = false;
    bool cursorVisible = true;   // as the program last set it
    std::optional<int> status;
    // The exit, taken from a pidfd that becomes readable the moment the
    // child ends: its time, peak memory and the bytes it wrote.
    int pidfd = -1;
    Clock::time_point exitedAt{};
    long maxrssKb = -1;
    long long bytesWritten = -1;

    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();
};

void onTerminalOutput(const char* bytes, std::size_t length, void* user)
{
    static_cast<Run*>(user)->toProgram.append(bytes, length);
}

int onTermProp(VTermProp prop, VTermValue* value, void* user)
{
    if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Run*>(user)->cursorVisible = value->boolean != 0;
    return 1;
}

void sendPending(Run& run)
{
    std::size_t done = 0;
    while (done < run.toProgram.size()) {
        ssize_t n = ::write(run.master, run.toProgram.data() + done, run.toProgram.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("writing to the terminal failed");
        done += static_cast<std::size_t>(n);
    }
    run.toProgram.clear();
}

void openPidfd(Run& run)
{
    run.pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0));
    if (run.pidfd < 0)
        die("pidfd_open failed");
}

// The child has ended (its pidfd is readable): the time, then, before it
// is reaped, the bytes it wrote from /proc (still there for a zombie), then
// its status and peak memory from wait4.
void collectExit(Run& run)
{
    run.exitedAt = Clock::now();
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOWAIT);
    std::ifstream io("/proc/" + std::to_string(run.pid) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("wchar: ", 0) == 0)
            run.bytesWritten = std::stoll(line.substr(7));
    int status = 0;
    rusage usage{};
    wait4(run.pid, &status, 0, &usage);
    run.status = status;
    run.maxrssKb = usage.ru_maxrss;
    close(run.pidfd);
    run.pidfd = -1;
}

void start(Run& run, const Launch& launch)
{
    winsize size{};
    size.ws_row = bench::screenRows;
    size.ws_col = bench::screenCols;
    run.pid = forkpty(&run.master, nullptr, nullptr, &size);
    if (run.pid < 0)
        die("forkpty failed");
    if (run.pid == 0)
        execChild(launch);
    openPidfd(run);
    fcntl(run.master, F_SETFL, fcntl(run.master, F_GETFL) | O_NONBLOCK);

    run.vt = vterm_new(bench::screenRows, bench::screenCols);
    vterm_set_utf8(run.vt, 1);
    vterm_output_set_callback(run.vt, onTerminalOutput, &run);
    run.screen = vterm_obtain_screen(run.vt);
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = onTermProp;
    vterm_screen_set_callbacks(run.screen, &callbacks, &run);
    vterm_screen_enable_altscreen(run.screen, 1);
    vterm_screen_reset(run.screen, 1);
}

// Reads what is there within timeoutMs into the screen. Returns the number
// of bytes read; 0 when nothing came or the output has ended.
std::size_t pump(Run& run, int timeoutMs)
{
    if (run.outputEnded)
        return 0;
    pollfd fd{run.master, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0)
        return 0;
    char buffer[65536];
    ssize_t n = ::read(run.master, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            run.outputEnded = true;   // EIO: every holder of the slave has closed it
        return 0;
    }
    run.captured.append(buffer, static_cast<std::size_t>(n));
    run.lastReadAt = Clock::now();
    vterm_input_write(run.vt, buffer, static_cast<std::size_t>(n));
    if (!run.toProgram.empty())
        sendPending(run);
    return static_cast<std::size_t>(n);
}

// Reads until the output has paused for the quiet period.
void readUntilQuiet(Run& run, milliseconds quiet = quietPeriod)
{
    while (pump(run, static_cast<int>(quiet.count())) > 0) {
    }
}

// Where the screen first differs from the expected one, or nothing. Every
// cell must show the glyph, on a black background (palette index 0) with no
// attribute a reader could see; cells that are not blank also the colour
// (an 8-colour index plus bold counts as the bright colour, the way
// 8-colour curses asks for it). The text cursor must be hidden.
std::optional<std::string> screenDifference(const Run& run, const ExpectedScreen& expected)
{
    if (run.cursorVisible)
        return std::string("the text cursor is shown");
    for (int row = 0; row < bench::screenRows; ++row) {
        for (int col = 0; col < bench::screenCols; ++col) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(run.screen, VTermPos{row, col}, &cell);
            const ExpectedCell& want = expected[static_cast<std::size_t>(row * bench::screenCols + col)];
            char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
            const bool blank = want.ch == U' ';
            bool same = got == want.ch;
            int index = -1;
            if (VTERM_COLOR_IS_INDEXED(&cell.fg)) {
                index = cell.fg.indexed.idx;
                if (index < 8 && cell.attrs.bold)
                    index += 8;
            }
            if (same && !blank)
                same = index == bench::ansiIndex(want.colour);
            const bool blackBackground = VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == 0;
            // Bold only as the bright half of a colour, or on a blank, where it cannot be seen.
            const bool boldAllowed = blank || bench::ansiIndex(want.colour) >= 8;
            const bool plain = !cell.attrs.underline && !cell.attrs.italic && !cell.attrs.blink &&
                               !cell.attrs.reverse && !cell.attrs.strike && cell.attrs.font == 0 &&
                               (!cell.attrs.bold || boldAllowed);
            if (!same || !blackBackground || !plain) {
                char text[240];
                std::snprintf(
                    text, sizeof text,
                    "row %d col %d: got U+%04X colour %d background %d%s, want U+%04X colour %d on black",
                    row + 1, col + 1, static_cast<unsigned>(got), index,
                    VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -1,
                    plain ? "" : " with an attribute", static_cast<unsigned>(want.ch),
                    bench::ansiIndex(want.colour));
                return std::string(text);
            }
        }
    }
    return std::nullopt;
}

// Reads until the screen is the expected one. False at the deadline or
// when the output ends first.
bool waitForScreen(Run& run, const ExpectedScreen& expected, milliseconds deadline = screenDeadline)
{
    const auto until = Clock::now() + deadline;
    while (screenDifference(run, expected)) {
        if (run.outputEnded || Clock::now() >= until)
            return false;
        pump(run, 10);
    }
    return true;
}

int waitExit(Run& run, milliseconds deadline)
{
    if (run.status)
        return *run.status;
    const auto until = Clock::now() + deadline;
    for (;;) {
        pollfd fds[2] = {{run.pidfd, POLLIN, 0}, {run.outputEnded ? -1 : run.master, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (left < 0)
            return -1;
        poll(fds, 2, static_cast<int>(left) + 1);
        if (fds[0].revents) {
            collectExit(run);
            while (pump(run, 0) > 0) {
            }
            return *run.status;
        }
        if (fds[1].revents)
            pump(run, 0);
    }
}

// Ends the program in every case: SIGTERM, a short wait, SIGKILL.
void reap(Run& run)
{
    if (run.pid <= 0 || run.status)
        return;
    kill(run.pid, SIGTERM);
    if (waitExit(run, milliseconds{2000}) == -1) {
        kill(run.pid, SIGKILL);
        waitExit(run, milliseconds{60000});
    }
}

Run::~Run()
{
    reap(*this);
    if (vt != nullptr)
        vterm_free(vt);
    if (master >= 0)
        close(master);
    if (pidfd >= 0)
        close(pidfd);
}

// ---------------------------------------------------------------------------
// Keys, as the terminal encodes them

void typeKey(Run& run, bench::MenuKey key)
{
    switch (key) {
    case bench::MenuKey::Up: vterm_keyboard_key(run.vt, VTERM_KEY_UP, VTERM_MOD_NONE); break;
    case bench::MenuKey::Down: vterm_keyboard_key(run.vt, VTERM_KEY_DOWN, VTERM_MOD_NONE); break;
    case bench::MenuKey::Enter: vterm_keyboard_key(run.vt, VTERM_KEY_ENTER, VTERM_MOD_NONE); break;
    case bench::MenuKey::Clear: vterm_keyboard_unichar(run.vt, 'c', VTERM_MOD_NONE); break;
    case bench::MenuKey::Default: vterm_keyboard_unichar(run.vt, 'd', VTERM_MOD_NONE); break;
    case bench::MenuKey::New: vterm_keyboard_unichar(run.vt, 'n', VTERM_MOD_NONE); break;
    }
    sendPending(run);
}

void typeEscape(Run& run)
{
    vterm_keyboard_key(run.vt, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    sendPending(run);
}

// Bytes as a C string literal would write them.
std::string escaped(const std::string& bytes)
{
    std::string text;
    for (unsigned char b : bytes) {
        char buffer[8];
        if (b == '\\')
            text += "\\\\";
        else if (b == '\r')
            text += "\\r";
        else if (b == '\n')
            text += "\\n";
        else if (b == '\b')
            text += "\\b";
        else if (b >= 0x20 && b < 0x7F)
            text += static_cast<char>(b);
        else {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
            text += buffer;
        }
    }
    return text;
}

Launch launchFor(const std::string& program, const std::string& dir)
{
    Launch launch;
    // The program runs in DIR: a relative path must not depend on it.
    char* absolute = realpath(program.c_str(), nullptr);
    if (absolute == nullptr)
        die(program + ": not found");
    launch.argv = {absolute};
    std::free(absolute);
    launch.dir = dir;
    return launch;
}

// ---------------------------------------------------------------------------
// Bytes per key

int measureKeys(const std::string& program, const std::string& dir, const std::string& logPath)
{
    std::ofstream log(logPath);
    Run run;
    start(run, launchFor(program, dir));
    MenuSelection model = initDefault();
    bool allScreensRight = true;

    auto record = [&](const std::string& name) {
        readUntilQuiet(run);
        const std::size_t bytes = run.captured.size();
        log << name << '\t' << bytes << '\t' << escaped(run.captured) << '\n';
        run.captured.clear();
        return bytes;
    };
    auto check = [&](const std::string& name) {
        if (!waitForScreen(run, expectedMenu(model))) {
            allScreensRight = false;
            auto difference = screenDifference(run, expectedMenu(model));
            std::fprintf(stderr, "%s: screen after %s differs: %s\n", program.c_str(), name.c_str(),
                         difference ? difference->c_str() : "output ended");
        }
    };
    auto step = [&](const std::string& name, bench::MenuKey key) {
        typeKey(run, key);
        bench::applyKey(model, key);
        check(name);
        return record(name);
    };

    check("start");
    const std::size_t firstDraw = record("first-draw");

    // Down from option 1 through 17 and the wrap back to 1, then Up from 1
    // with its wrap to 17 and back up to 1.
    std::size_t downTotal = 0, downMax = 0, upTotal = 0, upMax = 0;
    for (int i = 1; i <= optionCount; ++i) {
        std::size_t bytes = step("down-" + std::to_string(i) + "-to-" + std::to_string(i % optionCount + 1),
                                 bench::MenuKey::Down);
        downTotal += bytes;
        downMax = std::max(downMax, bytes);
    }
    for (int i = 1; i <= optionCount; ++i) {
        const int from = i == 1 ? 1 : optionCount + 2 - i;
        const int to = from == 1 ? optionCount : from - 1;
        std::size_t bytes =
            step("up-" + std::to_string(from) + "-to-" + std::to_string(to), bench::MenuKey::Up);
        upTotal += bytes;
        upMax = std::max(upMax, bytes);
    }
    // Default, cursor on 1: Enter clears "Demo"; 15 and 16 become light grey.
    const std::size_t regrey = step("enter-1-from-default", bench::MenuKey::Enter);
    const std::size_t regreyBack = step("enter-1-back-to-default", bench::MenuKey::Enter);
    const std::size_t presetC = step("c-from-default", bench::MenuKey::Clear);
    // After C everything fits: Enter changes only the mark and the figure.
    const std::size_t markAfterC = step("enter-1-after-c", bench::MenuKey::Enter);
    const std::size_t markOffAfterC = step("enter-1-after-c-off", bench::MenuKey::Enter);
    step("enter-1-after-c-on-again", bench::MenuKey::Enter);
    const std::size_t presetD = step("d-after-c-and-option-1", bench::MenuKey::Default);
    const std::size_t presetN = step("n-from-default", bench::MenuKey::New);
    const std::size_t markAfterN = step("enter-1-after-n", bench::MenuKey::Enter);

    // Esc: the closing screen, the cursor below it, shown again.
    typeEscape(run);
    waitExit(run, milliseconds{3000});
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(run.vt), &cursor);
    log << "closing-screen" << '\t' << run.captured.size() << '\t' << escaped(run.captured) << '\n';
    const bool closingShown = run.cursorVisible;

    std::printf("first_draw=%zu\n", firstDraw);
    std::printf("down_mean=%.1f\n", static_cast<double>(downTotal) / optionCount);
    std::printf("down_max=%zu\n", downMax);
    std::printf("toggle_mark_after_c=%zu\n", markAfterC);
    std::printf("toggle_mark_after_n=%zu\n", markAfterN);
    std::printf("toggle_mark_off_after_c=%zu\n", markOffAfterC);
    std::printf("up_mean=%.1f\n", static_cast<double>(upTotal) / optionCount);
    std::printf("up_max=%zu\n", upMax);
    std::printf("closing_bytes=%zu\n", run.captured.size());
    std::printf("maxrss_kb=%ld\n", run.maxrssKb);
    std::printf("closing_cursor=%d,%d shown=%s\n", cursor.row + 1, cursor.col + 1,
                closingShown ? "yes" : "no");
    std::printf("toggle_regrey=%zu\n", regrey);
    std::printf("toggle_regrey_back=%zu\n", regreyBack);
    std::printf("preset_c=%zu\n", presetC);
    std::printf("preset_d=%zu\n", presetD);
    std::printf("preset_n=%zu\n", presetN);
    // A wrong screen is a figure of its own, not a failed run: the table
    // still shows the counts beside it.
    std::printf("screens_ok=%s\n", allScreensRight ? "yes" : "no");
    return 0;
}

// ---------------------------------------------------------------------------
// Processor time while idle

struct CpuTime {
    long long ticks = 0;    // utime + stime from /proc/PID/stat
    long long runNs = -1;   // time on a processor from /proc/PID/schedstat, if there
};

CpuTime cpuTimeOf(pid_t pid)
{
    CpuTime time;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        die("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 13)
        die("short /proc/PID/stat");
    time.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (sched >> ns)
        time.runNs = ns;
    return time;
}

int measureIdle(const std::string& program, const std::string& dir, double seconds)
{
    Run run;
    start(run, launchFor(program, dir));
    if (!waitForScreen(run, expectedMenu(initDefault())))
        die(program + ": the menu did not appear");
    readUntilQuiet(run, milliseconds{300});

    const CpuTime before = cpuTimeOf(run.pid);
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::duration<double>(seconds);
    std::size_t bytesWhileIdle = 0;
    while (Clock::now() < until) {
        int left =
            static_cast<int>(std::chrono::duration_cast<milliseconds>(until - Clock::now()).count()) + 1;
        bytesWhileIdle += pump(run, std::min(left, 500));
    }
    const CpuTime after = cpuTimeOf(run.pid);
    const double wallS = msBetween(t0, Clock::now()) / 1000.0;

    const double tickS = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("idle_seconds=%.2f\n", wallS);
    std::printf("idle_ticks=%lld\n", after.ticks - before.ticks);
    std::printf("idle_cpu_pct=%.3f\n",
                100.0 * static_cast<double>(after.ticks - before.ticks) * tickS / wallS);
    if (before.runNs >= 0 && after.runNs >= 0)
        std::printf("idle_cpu_pct_sched=%.4f\n",
                    100.0 * static_cast<double>(after.runNs - before.runNs) / 1e9 / wallS);
    std::printf("idle_bytes=%zu\n", bytesWhileIdle);
    typeEscape(run);
    waitExit(run, milliseconds{3000});
    return 0;
}

// ---------------------------------------------------------------------------
// Start-up

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One start: from the child's clock reading just before exec to the read
// that completed the screen (or, for the trivial program, brought its byte).
double timeOneStart(const std::string& program, const std::string& dir, bool trivial, long& maxrssKb)
{
    int stamp[2];
    if (pipe2(stamp, O_CLOEXEC) != 0)
        die("pipe failed");
    Launch launch = launchFor(program, dir);
    launch.stampFd = stamp[1];
    Run run;
    start(run, launch);
    close(stamp[1]);

    static const ExpectedScreen menu = expectedMenu(initDefault());
    const auto until = Clock::now() + screenDeadline;
    bool complete = false;
    Clock::time_point done;
    while (!complete) {
        if (run.outputEnded || Clock::now() >= until)
            die(program + ": no complete screen");
        if (pump(run, 100) == 0)
            continue;
        done = Clock::now();
        complete = trivial ? !run.captured.empty() : !screenDifference(run, menu);
    }

    Clock::rep execAt = 0;
    if (::read(stamp[0], &execAt, sizeof execAt) != sizeof execAt)
        die("no start time from the child");
    close(stamp[0]);
    if (trivial)
        waitExit(run, milliseconds{2000});
    else
        reap(run);
    maxrssKb = run.maxrssKb;
    return msBetween(Clock::time_point(Clock::duration(execAt)), done);
}

int measureStartup(const std::string& program, const std::string& dir, int runs, bool trivial)
{
    std::vector<double> times;
    long maxrssKb = -1;
    for (int i = 0; i < runs; ++i)
        times.push_back(timeOneStart(program, dir, trivial, maxrssKb));
    std::printf("maxrss_kb=%ld\n", maxrssKb);
    std::printf("startup_median_ms=%.3f\n", median(times));
    std::printf("startup_min_ms=%.3f\n", *std::min_element(times.begin(), times.end()));
    std::printf("startup_max_ms=%.3f\n", *std::max_element(times.begin(), times.end()));
    std::printf("startup_runs=%d\n", runs);
    return 0;
}

// ---------------------------------------------------------------------------
// Keys per second from a pipe

int measureKeyRate(const std::string& program, const std::string& dir, long keys, const std::string& down,
                   bool toTerminal)
{
    std::string script;
    script.reserve(static_cast<std::size_t>(keys) * down.size() + 1);
    for (long i = 0; i + 1 < keys; ++i)
        script += down;
    script += '\x1b';   // settles as Esc when the input ends

    char reportPath[] = "/tmp/korvid-bench-report-XXXXXX";
    int reportFd = mkstemp(reportPath);
    if (reportFd < 0)
        die("mkstemp failed");
    close(reportFd);

    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        die("pipe failed");
    Launch launch = launchFor(program, dir);
    launch.stdinFd = input[0];
    launch.stdoutNull = !toTerminal;
    launch.extraEnv = {std::string("KORVID_PEER_REPORT=") + reportPath};
    if (!toTerminal)
        launch.extraEnv.insert(launch.extraEnv.end(), {"LINES=25", "COLUMNS=80"});

    Run run;
    const auto t0 = Clock::now();
    if (toTerminal) {
        start(run, launch);
    } else {
        run.pid = fork();
        if (run.pid < 0)
            die("fork failed");
        if (run.pid == 0) {
            // dup2 keeps the descriptor open across exec although the pipe is close-on-exec.
            execChild(launch);
        }
        openPidfd(run);
        run.outputEnded = true;
    }
    close(input[0]);
    fcntl(input[1], F_SETFL, fcntl(input[1], F_GETFL) | O_NONBLOCK);

    std::size_t written = 0;
    std::size_t shown = 0;
    while (!run.status) {
        pollfd fds[3] = {{run.outputEnded ? -1 : run.master, POLLIN, 0},
                         {written < script.size() ? input[1] : -1, POLLOUT, 0},
                         {run.pidfd, POLLIN, 0}};
        poll(fds, 3, -1);
        if (fds[1].revents & (POLLOUT | POLLERR)) {
            ssize_t n = ::write(input[1], script.data() + written, script.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                written = script.size();   // the program has stopped reading
            if (written == script.size())
                close(input[1]);
        }
        if (fds[0].revents) {
            char buffer[65536];
            ssize_t n = ::read(run.master, buffer, sizeof buffer);
            if (n > 0)
                shown += static_cast<std::size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                run.outputEnded = true;
        }
        if (fds[2].revents)
            collectExit(run);
    }
    const auto t1 = run.exitedAt;
    const int status = *run.status;
    if (written < script.size())
        close(input[1]);
    for (char buffer[65536]; !run.outputEnded;) {
        ssize_t n = ::read(run.master, buffer, sizeof buffer);
        if (n > 0)
            shown += static_cast<std::size_t>(n);
        else
            run.outputEnded = true;
    }

    const double seconds = msBetween(t0, t1) / 1000.0;
    std::printf("keyrate_seconds=%.3f\n", seconds);
    std::printf("keyrate_keys_per_s=%.0f\n", static_cast<double>(keys) / seconds);
    std::printf("keyrate_output_bytes=%zu\n", shown);
    std::printf("keyrate_bytes_written=%lld\n", run.bytesWritten);
    std::printf("keyrate_maxrss_kb=%ld\n", run.maxrssKb);
    std::printf("keyrate_script_written=%s\n", written == script.size() ? "all" : "part");
    std::ifstream report(reportPath);
    std::string line;
    if (std::getline(report, line) && !line.empty()) {
        // cursor after keys - 1 Downs from option 1
        int expected = static_cast<int>((keys - 1) % optionCount) + 1;
        std::printf("keyrate_report=%s (expected cursor=%d)\n", line.c_str(), expected);
    }
    unlink(reportPath);
    if (WIFEXITED(status))
        std::printf("keyrate_exit=%d\n", WEXITSTATUS(status));
    else
        std::printf("keyrate_exit=signal %d\n", WTERMSIG(status));
    return 0;
}

// ---------------------------------------------------------------------------
// Keys typed on the terminal

// KEYS keys typed into the terminal as fast as it takes them (KEYS - 1
// Downs, as the terminal encodes them in the program's modes), timed from
// the first key to the read that makes the screen show the last one's
// result. Esc then ends the run, outside the time.
int measureTyped(const std::string& program, const std::string& dir, long keys)
{
    Run run;
    start(run, launchFor(program, dir));
    if (!waitForScreen(run, expectedMenu(initDefault())))
        die(program + ": the menu did not appear");
    readUntilQuiet(run, milliseconds{200});
    std::string script;
    for (long i = 0; i + 1 < keys; ++i) {
        vterm_keyboard_key(run.vt, VTERM_KEY_DOWN, VTERM_MOD_NONE);
        script += run.toProgram;
        run.toProgram.clear();
    }
    MenuSelection model = initDefault();
    model.cursor = static_cast<std::int16_t>((keys - 1) % optionCount + 1);
    const ExpectedScreen last = expectedMenu(model);

    run.captured.clear();
    const auto t0 = Clock::now();
    std::size_t written = 0;
    Clock::time_point t1{};
    for (;;) {
        pollfd fd{run.master, static_cast<short>(POLLIN | (written < script.size() ? POLLOUT : 0)), 0};
        if (poll(&fd, 1, static_cast<int>(screenDeadline.count())) <= 0)
            die(program + ": no output for the typed keys");
        if ((fd.revents & POLLOUT) && written < script.size()) {
            ssize_t n = ::write(run.master, script.data() + written, script.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
        }
        if ((fd.revents & POLLIN) && pump(run, 0) > 0 && written == script.size() &&
            !screenDifference(run, last)) {
            t1 = Clock::now();
            break;
        }
        if (run.outputEnded)
            die(program + ": the output ended while typing");
    }
    const std::size_t output = run.captured.size();
    typeEscape(run);
    waitExit(run, milliseconds{5000});
    const double seconds = msBetween(t0, t1) / 1000.0;
    std::printf("typed_seconds=%.3f\n", seconds);
    std::printf("typed_keys_per_s=%.0f\n", static_cast<double>(keys - 1) / seconds);
    std::printf("typed_output_bytes=%zu\n", output);
    return 0;
}

// Key to screen: one key typed at a time, Down and Up in turn, timed from
// the write to the read that makes the screen show its result; the next
// key after 30 ms of quiet. The median and the minimum of RUNS keys.
int measureLatency(const std::string& program, const std::string& dir, int runs)
{
    Run run;
    start(run, launchFor(program, dir));
    MenuSelection model = initDefault();
    if (!waitForScreen(run, expectedMenu(model)))
        die(program + ": the menu did not appear");
    readUntilQuiet(run, milliseconds{200});
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const bench::MenuKey key = i % 2 == 0 ? bench::MenuKey::Down : bench::MenuKey::Up;
        bench::applyKey(model, key);
        const ExpectedScreen want = expectedMenu(model);
        const auto t0 = Clock::now();
        typeKey(run, key);
        while (screenDifference(run, want)) {
            if (run.outputEnded || Clock::now() - t0 > screenDeadline)
                die(program + ": the screen did not follow a key");
            pump(run, 100);
        }
        times.push_back(msBetween(t0, Clock::now()));
        readUntilQuiet(run, milliseconds{30});
    }
    typeEscape(run);
    waitExit(run, milliseconds{5000});
    std::printf("latency_median_ms=%.3f\n", median(times));
    std::printf("latency_min_ms=%.3f\n", *std::min_element(times.begin(), times.end()));
    return 0;
}

// The pseudo-terminal's own floor: a byte typed to a program that only
// echoes it, timed from the write to the read of the echo.
int measureEchoLatency(const std::string& program, int runs)
{
    Run run;
    start(run, launchFor(program, ""));
    // The echo program says it is ready once its terminal is raw.
    while (run.captured.empty()) {
        if (run.outputEnded)
            die(program + ": ended before it was ready");
        pump(run, 1000);
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        run.captured.clear();
        const auto t0 = Clock::now();
        if (::write(run.master, "x", 1) != 1)
            die("writing to the terminal failed");
        while (run.captured.empty()) {
            if (run.outputEnded)
                die(program + ": no echo");
            pump(run, 1000);
        }
        times.push_back(msBetween(t0, Clock::now()));
        readUntilQuiet(run, milliseconds{30});
    }
    if (::write(run.master, "q", 1) != 1)
        die("writing to the terminal failed");
    waitExit(run, milliseconds{3000});
    std::printf("latency_median_ms=%.3f\n", median(times));
    std::printf("latency_min_ms=%.3f\n", *std::min_element(times.begin(), times.end()));
    return 0;
}

// The Esc delay: a lone Esc typed in the menu, timed from the write to the
// first byte the program sends in answer (its closing screen, or the
// restore of the terminal), to the last byte it sends, and to its exit
// (taken from the pidfd), when the shell's prompt can come. The median of
// RUNS starts.
int measureEscDelay(const std::string& program, const std::string& dir, int runs)
{
    std::vector<double> times, exits, lastBytes;
    for (int i = 0; i < runs; ++i) {
        Run run;
        start(run, launchFor(program, dir));
        if (!waitForScreen(run, expectedMenu(initDefault())))
            die(program + ": the menu did not appear");
        readUntilQuiet(run, milliseconds{200});
        run.captured.clear();
        const auto t0 = Clock::now();
        typeEscape(run);
        while (run.captured.empty()) {
            if (run.outputEnded || Clock::now() - t0 > screenDeadline)
                die(program + ": no answer to Esc");
            pump(run, 1000);
        }
        times.push_back(msBetween(t0, Clock::now()));
        // The shell's prompt comes at the exit: that, and the last byte.
        waitExit(run, milliseconds{5000});
        exits.push_back(msBetween(t0, run.exitedAt));
        lastBytes.push_back(msBetween(t0, run.lastReadAt));
    }
    std::printf("escdelay_median_ms=%.1f\n", median(times));
    std::printf("escexit_median_ms=%.1f\n", median(exits));
    std::printf("escexit_min_ms=%.1f\n", *std::min_element(exits.begin(), exits.end()));
    std::printf("escexit_max_ms=%.1f\n", *std::max_element(exits.begin(), exits.end()));
    std::printf("esclast_median_ms=%.1f\n", median(lastBytes));
    return 0;
}

// ---------------------------------------------------------------------------
// Seeded random walks over every menu key

const char* keyName(bench::MenuKey key)
{
    switch (key) {
    case bench::MenuKey::Up: return "up";
    case bench::MenuKey::Down: return "down";
    case bench::MenuKey::Enter: return "enter";
    case bench::MenuKey::Clear: return "c";
    case bench::MenuKey::Default: return "d";
    case bench::MenuKey::New: return "n";
    }
    return "?";
}

// KEYS keys drawn by std::minstd_rand taken modulo (the same walk with
// every C++ library), Down and Enter weighted as a user presses them; the
// screen checked against the model after each, its bytes logged for the
// oracle as the keys run's are, then Esc.
int measureWalk(const std::string& program, const std::string& dir, std::uint32_t seed, int keys,
                const std::string& logPath)
{
    static constexpr bench::MenuKey keySet[] = {
        bench::MenuKey::Up,    bench::MenuKey::Down,    bench::MenuKey::Down,
        bench::MenuKey::Enter, bench::MenuKey::Enter,   bench::MenuKey::Enter,
        bench::MenuKey::Clear, bench::MenuKey::Default, bench::MenuKey::New,
    };
    std::ofstream log(logPath);
    Run run;
    start(run, launchFor(program, dir));
    MenuSelection model = initDefault();
    bool allScreensRight = true;
    auto check = [&](const std::string& name) {
        if (!waitForScreen(run, expectedMenu(model))) {
            allScreensRight = false;
            std::fprintf(stderr, "%s: screen after %s differs\n", program.c_str(), name.c_str());
        }
    };
    auto record = [&](const std::string& name) {
        readUntilQuiet(run);
        const std::size_t bytes = run.captured.size();
        log << name << '\t' << bytes << '\t' << escaped(run.captured) << '\n';
        run.captured.clear();
        return bytes;
    };
    check("start");
    record("first-draw");
    std::minstd_rand next(seed);
    std::size_t total = 0;
    for (int i = 1; i <= keys; ++i) {
        const bench::MenuKey key = keySet[next() % std::size(keySet)];
        const std::string name =
            "walk-" + std::to_string(seed) + "-" + std::to_string(i) + "-" + keyName(key);
        typeKey(run, key);
        bench::applyKey(model, key);
        check(name);
        total += record(name);
    }
    typeEscape(run);
    waitExit(run, milliseconds{3000});
    log << "closing-screen" << '\t' << run.captured.size() << '\t' << escaped(run.captured) << '\n';
    std::printf("walk_keys=%d\n", keys);
    std::printf("walk_bytes=%zu\n", total);
    std::printf("screens_ok=%s\n", allScreensRight ? "yes" : "no");
    return 0;
}

// ---------------------------------------------------------------------------
// The other kinds of update: resizes, a stop and continue

void setSize(Run& run, int rows, int cols)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(run.master, TIOCSWINSZ, &size) != 0)
        die("TIOCSWINSZ failed");
    vterm_set_size(run.vt, rows, cols);
}

int measureKinds(const std::string& program, const std::string& dir)
{
    Run run;
    start(run, launchFor(program, dir));
    const ExpectedScreen menu = expectedMenu(initDefault());
    bool allScreensRight = true;
    auto after = [&](const char* name) {
        if (!waitForScreen(run, menu)) {
            allScreensRight = false;
            std::fprintf(stderr, "%s: screen after %s differs\n", program.c_str(), name);
        }
        readUntilQuiet(run, milliseconds{300});
        const std::size_t bytes = run.captured.size();
        std::printf("%s=%zu\n", name, bytes);
        run.captured.clear();
        return bytes;
    };
    after("first_draw");
    // The signal without a change of size (the kernel sends none for an
    // unchanged TIOCSWINSZ, so it is sent directly).
    kill(run.pid, SIGWINCH);
    after("winch_same_size");
    setSize(run, 30, 100);
    after("resize_to_100x30");
    setSize(run, bench::screenRows, bench::screenCols);
    after("resize_back_to_80x25");
    // A stop from outside and the continue (as after Ctrl-Z and fg; the
    // program in its own session cannot take a terminal stop).
    kill(run.pid, SIGSTOP);
    std::this_thread::sleep_for(milliseconds{50});
    kill(run.pid, SIGCONT);
    after("stop_and_continue");
    std::printf("screens_ok=%s\n", allScreensRight ? "yes" : "no");
    typeEscape(run);
    waitExit(run, milliseconds{3000});
    return 0;
}

// ---------------------------------------------------------------------------
// A resize storm: 20 sizes in a row, GAP ms apart, as a window being dragged
// sends them. The program runs under strace, whose log (-ttt: seconds since
// the epoch) gives its writes to the terminal within the storm's window:
// from the first size to the end of the quiet after the last redraw.

double epochSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The program's write calls to the terminal (a pty) between two moments.
int terminalWritesBetween(const std::string& logPath, double from, double to)
{
    std::ifstream log(logPath);
    int writes = 0;
    for (std::string line; std::getline(log, line);) {
        double at = 0;
        char call[16] = {};
        if (std::sscanf(line.c_str(), "%lf %15[a-z](", &at, call) == 2 && at >= from && at <= to &&
            std::strcmp(call, "write") == 0 && line.find("</dev/pts/") != std::string::npos)
            ++writes;
    }
    return writes;
}

int measureStorm(const std::string& program, const std::string& dir, int gapMs, const std::string& logPath)
{
    Run run;
    Launch launch = launchFor(program, dir);
    launch.argv.insert(launch.argv.begin(), {"/usr/bin/strace", "-qq", "-ttt", "-y", "-e", "trace=write",
                                             "-e", "signal=none", "-o", logPath});
    start(run, launch);
    const ExpectedScreen menu = expectedMenu(initDefault());
    if (!waitForScreen(run, menu))
        die("the menu did not show under strace");
    readUntilQuiet(run, milliseconds{300});
    run.captured.clear();
    const double from = epochSeconds();
    const auto begin = Clock::now();
    for (int i = 1; i <= 20; ++i) {
        const auto at = begin + milliseconds{gapMs * i};
        for (auto now = Clock::now(); now < at; now = Clock::now())
            pump(run, static_cast<int>(std::chrono::ceil<milliseconds>(at - now).count()));
        // Each size holds the menu: the redraw at any of them is the whole screen.
        setSize(run, bench::screenRows + i, bench::screenCols + i);
    }
    const bool right = waitForScreen(run, menu);
    readUntilQuiet(run, milliseconds{300});
    const double to = epochSeconds();
    std::printf("storm_bytes=%zu\n", run.captured.size());
    std::printf("storm_screen_ok=%s\n", right ? "yes" : "no");
    typeEscape(run);
    waitExit(run, milliseconds{3000});
    std::printf("storm_writes=%d\n", terminalWritesBetween(logPath, from, to));
    return 0;
}

// ---------------------------------------------------------------------------
// The Windows console's calls, under wine: KORVID.EXE in the pseudo-terminal,
// where wine's console draws the console's window, and its calls to the
// console traced by wine's relay channel (WINEDEBUG=+relay) into a file:
// every call the program makes through KERNEL32, with its arguments. Each
// update's calls are those logged from the key's write until the screen
// shows it and 150 ms of quiet; the cells it changed are those of the
// terminal's screen that look different before and after it (the glyph, and
// the colour of a cell that is not blank), and their fewest rectangles come
// from the benchmark's own search (CellMinimum.h).

// One cell of the terminal's screen as it looks.
struct LookedCell {
    std::uint32_t ch = ' ';
    int fg = -1;
    bool operator==(const LookedCell&) const = default;
};
using LookedScreen = std::vector<LookedCell>;

LookedScreen lookedScreen(const Run& run)
{
    LookedScreen cells;
    for (int row = 0; row < bench::screenRows; ++row)
        for (int col = 0; col < bench::screenCols; ++col) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(run.screen, VTermPos{row, col}, &cell);
            LookedCell looked{cell.chars[0] == 0 ? U' ' : cell.chars[0], -1};
            if (looked.ch != U' ')
                looked.fg = VTERM_COLOR_IS_INDEXED(&cell.fg)      ? cell.fg.indexed.idx + 16 * cell.attrs.bold
                            : VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 256
                                                                  : 257 + static_cast<int>(cell.fg.rgb.red);
            cells.push_back(looked);
        }
    return cells;
}

// The glyphs of the expected menu: wine's console draws the colours its own
// way, which tests/windows/e2e.sh holds against the native program's.
bool showsGlyphs(const Run& run, const ExpectedScreen& expected)
{
    const LookedScreen now = lookedScreen(run);
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i].ch != expected[i].ch)
            return false;
    return true;
}

bool waitForGlyphs(Run& run, const ExpectedScreen& expected)
{
    const auto until = Clock::now() + milliseconds{15000};
    while (!showsGlyphs(run, expected)) {
        if (run.outputEnded || Clock::now() >= until)
            return false;
        pump(run, 10);
    }
    return true;
}

// The relay log and how far it has been read. The program's calls are told
// from those of cmd, which starts it, and of wine's own by their thread:
// the one that asks the console for its processes, which only the program
// does, as it opens the console on its main thread, which makes every call
// of its output.
struct RelayLog {
    std::string path;
    std::streamoff offset = 0;
    std::string thread;   // "0024:", once found
    // The program's last wait for input: the time it gave its slice, and
    // whether it timed out, across the looks at the log.
    unsigned long waitSlice = 0;
    bool waitTimedOut = false;
};

void findProgramThread(RelayLog& log)
{
    std::ifstream in(log.path);
    for (std::string line; log.thread.empty() && std::getline(in, line);)
        if (line.find(":Call KERNEL32.GetConsoleProcessList(") != std::string::npos)
            log.thread = line.substr(0, line.find(':') + 1);
}

// The console calls of one update, counted from the relay log's lines.
struct ConsoleCalls {
    int all = 0;         // every KERNEL32 call with Console in its name
    int writes = 0;      // WriteConsoleOutputW
    long cells = 0;      // the cells those writes carried, and the fills
    int looks = 0;       // GetConsoleScreenBufferInfo
    int fills = 0;       // FillConsoleOutputCharacterW, FillConsoleOutputAttribute
    int input = 0;       // the key records read: ReadConsoleInputW, GetNumberOfConsoleInputEvents
    int idleLooks = 0;   // looks of a key wait whose slice passed with nothing, not the update's
};

// The hex argument `index` (from 0) of a relay line's call.
unsigned long relayArgument(const std::string& line, int index)
{
    std::size_t at = line.find('(');
    for (int i = 0; i < index && at != std::string::npos; ++i)
        at = line.find(',', at + 1);
    return at == std::string::npos ? 0 : std::strtoul(line.c_str() + at + 1, nullptr, 16);
}

// The program's console calls logged since the last look at the log.
ConsoleCalls callsSince(RelayLog& relay)
{
    if (relay.thread.empty())
        findProgramThread(relay);
    std::ifstream log(relay.path);
    log.seekg(relay.offset);
    ConsoleCalls calls;
    bool& waitTimedOut = relay.waitTimedOut;
    unsigned long& waitSlice = relay.waitSlice;
    for (std::string line; std::getline(log, line);) {
        if (relay.thread.empty() || line.rfind(relay.thread, 0) != 0)
            continue;
        // A wait that gave its slice a time and timed out: the look after it
        // is the wait's own, at the window while nothing comes.
        if (line.find(":Call KERNEL32.WaitForMultipleObjects(") != std::string::npos)
            waitSlice = relayArgument(line, 3);
        if (line.find(":Ret  KERNEL32.WaitForMultipleObjects()") != std::string::npos)
            waitTimedOut = waitSlice > 0 && line.find("retval=00000102") != std::string::npos;
        const std::size_t at = line.find(":Call KERNEL32.");
        if (at == std::string::npos || line.find("Console", at) == std::string::npos)
            continue;
        const std::string name = line.substr(at + 15, line.find('(', at) - at - 15);
        if (name == "GetConsoleScreenBufferInfo" && std::exchange(waitTimedOut, false)) {
            ++calls.idleLooks;
            continue;
        }
        waitTimedOut = false;
        ++calls.all;
        if (name == "WriteConsoleOutputW") {
            // The size of the cells given, a COORD by value: columns low, rows high.
            const unsigned long size = relayArgument(line, 2);
            calls.cells += static_cast<long>((size & 0xFFFF) * ((size >> 16) & 0xFFFF));
            ++calls.writes;
        }
        if (name == "GetConsoleScreenBufferInfo")
            ++calls.looks;
        if (name == "FillConsoleOutputCharacterW" || name == "FillConsoleOutputAttribute") {
            ++calls.fills;
            calls.cells +=
                name == "FillConsoleOutputCharacterW" ? static_cast<long>(relayArgument(line, 2)) : 0;
        }
        if (name == "ReadConsoleInputW" || name == "GetNumberOfConsoleInputEvents")
            ++calls.input;
    }
    log.clear();
    log.seekg(0, std::ios::end);
    relay.offset = log.tellg();
    return calls;
}

// The cells that look different, as a mask of the screen.
std::vector<bool> changedCells(const LookedScreen& before, const LookedScreen& after)
{
    std::vector<bool> changed(after.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        changed[i] = before.empty() || !(before[i] == after[i]);
    return changed;
}

void printWineUpdate(const std::string& name, const ConsoleCalls& calls, const std::vector<bool>& changed)
{
    const int counted = bench::fewestByCount(bench::screenRows, bench::screenCols, changed);
    const bench::CellMinimum searched = bench::fewestBySearch(bench::screenRows, bench::screenCols, changed);
    std::printf(
        "%s calls=%d writes=%d cells=%ld looks=%d fills=%d other=%d input=%d idle_looks=%d changed=%ld "
        "rectangles=%d searched=%d search_exact=%s search_bound=%d\n",
        name.c_str(), calls.all - calls.input, calls.writes, calls.cells, calls.looks, calls.fills,
        calls.all - calls.input - calls.writes - calls.looks - calls.fills, calls.input, calls.idleLooks,
        static_cast<long>(std::count(changed.begin(), changed.end(), true)), counted, searched.rectangles,
        searched.exact ? "yes" : "no", searched.bound);
}

int measureWine(const std::string& exe, const std::string& dir, const std::string& logPath)
{
    Run run;
    Launch launch;
    // Started by cmd, as from a prompt: the console outlives the program,
    // which then asks for no key at its end. Wine's Z: drive is the root.
    std::string windowsPath = "Z:" + exe;
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    launch.argv = {"/usr/bin/wine", "cmd", "/c", windowsPath};
    launch.dir = dir;
    launch.stderrPath = logPath;
    for (const char* name : {"WINEPREFIX", "HOME", "USER"})
        if (const char* value = std::getenv(name))
            launch.extraEnv.push_back(std::string(name) + "=" + value);
    launch.extraEnv.push_back("WINEDEBUG=+relay");
    launch.extraEnv.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
    start(run, launch);
    MenuSelection model = initDefault();
    RelayLog relay{logPath, 0, {}, 0, false};
    bool allRight = true;
    LookedScreen before;   // nothing is known of the console before the first draw
    auto update = [&](const std::string& name) {
        if (!waitForGlyphs(run, expectedMenu(model))) {
            allRight = false;
            std::fprintf(stderr, "wine: the screen after %s differs from the menu\n", name.c_str());
        }
        readUntilQuiet(run);
        const LookedScreen after = lookedScreen(run);
        printWineUpdate(name, callsSince(relay), changedCells(before, after));
        before = after;
    };
    update("first-draw");
    for (int i = 1; i <= optionCount; ++i) {
        typeKey(run, bench::MenuKey::Down);
        bench::applyKey(model, bench::MenuKey::Down);
        update("down-" + std::to_string(i) + "-to-" + std::to_string(i % optionCount + 1));
    }
    typeKey(run, bench::MenuKey::Up);
    bench::applyKey(model, bench::MenuKey::Up);
    update("up-1-to-17");
    typeKey(run, bench::MenuKey::Down);
    bench::applyKey(model, bench::MenuKey::Down);
    update("down-17-to-1");
    for (const auto& [name, key] : std::initializer_list<std::pair<const char*, bench::MenuKey>>{
             {"enter-1-from-default", bench::MenuKey::Enter},
             {"enter-1-back-to-default", bench::MenuKey::Enter},
             {"c-from-default", bench::MenuKey::Clear},
             {"enter-1-after-c", bench::MenuKey::Enter},
             {"d-after-c-and-option-1", bench::MenuKey::Default},
             {"n-from-default", bench::MenuKey::New},
             {"enter-1-after-n", bench::MenuKey::Enter}}) {
        typeKey(run, key);
        bench::applyKey(model, key);
        update(name);
    }
    typeEscape(run);
    waitExit(run, milliseconds{10000});
    printWineUpdate("closing-screen", callsSince(relay), changedCells(before, lookedScreen(run)));
    std::printf("wine_screens_ok=%s\n", allRight ? "yes" : "no");
    return 0;
}

// ---------------------------------------------------------------------------
// The proceed question's line input

std::string rowText(const Run& run, int row)
{
    std::string text;
    for (int col = 0; col < bench::screenCols; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(run.screen, VTermPos{row, col}, &cell);
        const char32_t ch = cell.chars[0] == 0 ? U' ' : cell.chars[0];
        text += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

int measurePrompt(const std::string& program, const std::string& dir)
{
    static const std::string question = "Proceed anyway (Y/N)? ";
    Run run;
    start(run, launchFor(program, dir));
    int row = -1;
    const auto until = Clock::now() + screenDeadline;
    while (row < 0) {
        if (run.outputEnded || Clock::now() >= until)
            die(program + ": no proceed question");
        pump(run, 10);
        for (int r = 0; r < bench::screenRows; ++r)
            if (rowText(run, r) + " " == question)
                row = r;
    }
    readUntilQuiet(run, milliseconds{300});
    run.captured.clear();

    std::string line;   // what the question's row must show after it
    std::size_t cursor = 0;
    bool allRight = true;
    std::size_t sevenKeys = 0;
    int typed = 0;
    auto step = [&](const char* name, const std::string& bytes, std::size_t minimum) {
        run.toProgram = bytes;
        sendPending(run);
        const auto deadline = Clock::now() + screenDeadline;
        auto shows = [&] {
            VTermPos pos{};
            vterm_state_get_cursorpos(vterm_obtain_state(run.vt), &pos);
            std::string want = question + line;
            while (!want.empty() && want.back() == ' ')
                want.pop_back();
            return rowText(run, row) == want && pos.row == row &&
                   pos.col == static_cast<int>(question.size() + cursor);
        };
        while (!shows() && Clock::now() < deadline)
            pump(run, 10);
        if (!shows()) {
            allRight = false;
            std::fprintf(stderr, "%s: the line after %s is not \"%s\"\n", program.c_str(), name,
                         line.c_str());
        }
        readUntilQuiet(run);
        std::printf("%s=%zu\n%s_minimum=%zu\n", name, run.captured.size(), name, minimum);
        std::fprintf(stderr, "%s\t%zu\t%s\n", name, run.captured.size(), escaped(run.captured).c_str());
        const std::size_t sent = run.captured.size();
        run.captured.clear();
        return sent;
    };
    // Seven keys, typing and Backspace at the end: 1 B a letter, 3 B a
    // Backspace (back, a blank, back).
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{{"y", "y"},
                                                                                    {"e", "ye"},
                                                                                    {"x", "yex"},
                                                                                    {"\x7f", "ye"},
                                                                                    {"s", "yes"},
                                                                                    {"\x7f", "ye"},
                                                                                    {"\x7f", "y"}}) {
        line = text;
        cursor = text.size();
        const std::string name =
            "prompt_key_" + std::to_string(++typed) + (key == "\x7f" ? "_backspace" : "_letter");
        sevenKeys += step(name.c_str(), key, key == "\x7f" ? 3 : 1);
    }
    std::printf("prompt_seven_keys=%zu\nprompt_seven_keys_minimum=%d\n", sevenKeys,
                1 + 1 + 1 + 3 + 1 + 3 + 3);
    step("prompt_end_no_change", "\x1b[F", 0);
    line = "y";
    step("prompt_backspace_to_empty", "\x7f", 3);
    line.clear();
    cursor = 0;
    step("prompt_home_no_change", "\x1b[H", 0);
    line = "abcdefghijklmnopqrstuvwxyz";
    cursor = line.size();
    step("prompt_26_queued", line, 26);
    // Esc erases the line: back 26 columns (5 B at least, as ESC [ 2 6 D or
    // ESC [ 2 3 G) and an erase (3 B at least).
    line.clear();
    cursor = 0;
    step("prompt_esc_erases", "\x1b", 8);
    std::printf("prompt_screens_ok=%s\n", allRight ? "yes" : "no");
    run.toProgram = "n\r";
    sendPending(run);
    waitExit(run, milliseconds{3000});
    return 0;
}

// ---------------------------------------------------------------------------
// Start-up of several programs, interleaved

// RUNS rounds, each starting every program once in turn, so that a slow
// moment of the machine falls on all of them alike. Each PROGRAM:DIR is a
// menu program in DIR, or PROGRAM:- a one-byte yardstick.
int measureStartups(int runs, const std::vector<std::string>& programsAndFolders)
{
    std::vector<std::vector<double>> times(programsAndFolders.size());
    for (int round = 0; round < runs; ++round)
        for (std::size_t i = 0; i < programsAndFolders.size(); ++i) {
            const std::size_t colon = programsAndFolders[i].rfind(':');
            const std::string program = programsAndFolders[i].substr(0, colon);
            const std::string dir = programsAndFolders[i].substr(colon + 1);
            long ignored = 0;
            times[i].push_back(timeOneStart(program, dir == "-" ? "" : dir, dir == "-", ignored));
        }
    for (std::size_t i = 0; i < programsAndFolders.size(); ++i) {
        std::vector<double>& t = times[i];
        std::sort(t.begin(), t.end());
        auto quantile = [&](double q) {
            return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)];
        };
        std::printf("start_%zu_median_ms=%.3f\n", i, median(t));
        std::printf("start_%zu_p25_ms=%.3f\n", i, quantile(0.25));
        std::printf("start_%zu_p75_ms=%.3f\n", i, quantile(0.75));
        std::printf("start_%zu_min_ms=%.3f\n", i, t.front());
        std::printf("start_%zu_max_ms=%.3f\n", i, t.back());
    }
    // Each round's ratio to the first program: the spread of the ratio.
    std::printf("start_rounds=%d\n", runs);
    return 0;
}

// The key argument as bytes: \xNN escapes, everything else as it stands.
std::string unescape(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

}   // namespace

int main(int argc, char** argv)
{
    // A program that ends before its key script is all written must not end the driver.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    auto need = [&](std::size_t n) {
        if (args.size() != n)
            die("usage: see the comment at the top of bench/pty_driver.cpp");
    };
    if (args.empty())
        need(1);
    const std::string& mode = args[0];
    if (mode == "keys") {
        need(4);
        return measureKeys(args[1], args[2], args[3]);
    }
    if (mode == "idle") {
        need(4);
        return measureIdle(args[1], args[2], std::stod(args[3]));
    }
    if (mode == "startup") {
        need(4);
        return measureStartup(args[1], args[2], std::stoi(args[3]), false);
    }
    if (mode == "trivial") {
        need(3);
        return measureStartup(args[1], "", std::stoi(args[2]), true);
    }
    if (mode == "typed") {
        need(4);
        return measureTyped(args[1], args[2], std::stol(args[3]));
    }
    if (mode == "latency") {
        need(4);
        return measureLatency(args[1], args[2], std::stoi(args[3]));
    }
    if (mode == "echo") {
        need(3);
        return measureEchoLatency(args[1], std::stoi(args[2]));
    }
    if (mode == "escdelay") {
        need(4);
        return measureEscDelay(args[1], args[2], std::stoi(args[3]));
    }
    if (mode == "keyrate") {
        need(6);
        return measureKeyRate(args[1], args[2], std::stol(args[3]), unescape(args[4]), args[5] == "pty");
    }
    if (mode == "walk") {
        need(6);
        return measureWalk(args[1], args[2], static_cast<std::uint32_t>(std::stoul(args[3])),
                           std::stoi(args[4]), args[5]);
    }
    if (mode == "kinds") {
        need(3);
        return measureKinds(args[1], args[2]);
    }
    if (mode == "wine") {
        need(4);
        return measureWine(args[1], args[2], args[3]);
    }
    if (mode == "storm") {
        need(5);
        return measureStorm(args[1], args[2], std::stoi(args[3]), args[4]);
    }
    if (mode == "prompt") {
        need(3);
        return measurePrompt(args[1], args[2]);
    }
    if (mode == "startups" && args.size() >= 3)
        return measureStartups(std::stoi(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
    need(0);
}
