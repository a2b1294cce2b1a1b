// The Esc that leaves the menu, through the real program: keys typed right
// after it (the next shell command, typed on before the screen has gone)
// must never act on the menu, whether they reach the program apart from
// the Esc, in the same read, or joined to it by tmux, which holds an Esc
// back for its escape-time and then sends it with the key that followed.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

struct Game {
    TempDir dir;
    std::vector<std::uint8_t> original = makeMarkedMenuArchive();
    std::filesystem::path archive = writeArchive(dir.path, original);
};

// What is typed after C and Esc, and how long after the Esc.
struct AfterEscCase {
    const char* name;
    int delayMs;
    std::string keys;
};

void PrintTo(const AfterEscCase& c, std::ostream* os)
{
    *os << c.name;
}

// The next shell command at the delays that matter: inside the escape
// delay (100 ms), around it, past it, and inside tmux's 500 ms; and the
// other keys that, after a swallowed Esc, reached S.
const AfterEscCase afterEscCases[] = {
    {"ShellCommandAt0ms", 0, "ls\r"},     {"ShellCommandAt50ms", 50, "ls\r"},
    {"ShellCommandAt90ms", 90, "ls\r"},   {"ShellCommandAt150ms", 150, "ls\r"},
    {"ShellCommandAt450ms", 450, "ls\r"}, {"SpaceThenSAt0ms", 0, " s"},
    {"EnterThenSAt0ms", 0, "\rs"},        {"XThenSAt0ms", 0, "xs"},
    {"CapitalSAt20ms", 20, "S"},
};

void typeAfterEsc(TerminalRun& run, const AfterEscCase& c)
{
    if (c.delayMs == 0) {
        // One write: the Esc and the keys reach the program in one read.
        sendKeys(run, std::string(Keys::Esc) + c.keys);
        return;
    }
    sendKeys(run, Keys::Esc);
    std::this_thread::sleep_for(milliseconds{c.delayMs});
    sendKeys(run, c.keys);
}

class KeysAfterEsc : public ::testing::TestWithParam<AfterEscCase> {};

TEST_P(KeysAfterEsc, NeverSaveOnAPty)
{
    Game game;
    auto run = startKorvid(game.dir.path);
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    ASSERT_TRUE(typeUntilRead(*run, "C"));
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));
    typeAfterEsc(*run, GetParam());
    EXPECT_EQ(waitForExit(*run), 0);
    // Keys typed after the program has ended are the terminal's own again,
    // echoed below the closing screen: only its rows are the program's.
    std::vector<std::string> closing = closingScreen("Changes not saved");
    std::vector<std::string> shown = screenLines(*run);
    closing.resize(6);
    shown.resize(6);
    EXPECT_EQ(shown, closing);
    EXPECT_EQ(readFileBytes(game.archive), game.original);
    expectTerminalRestored(*run);
}

// --- through tmux ---------------------------------------------------------------------

std::filesystem::path findTmux()
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::filesystem::path candidate = std::filesystem::path(dir) / "tmux";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A tmux server of the test's own (its own socket, no configuration), with
// one session running korvid in the game folder. The keys are typed on the
// terminal its client is attached to, so they pass through tmux's own key
// parsing and its escape-time, as a user's keys do; the pane is read with
// capture-pane.
struct TmuxRun {
    std::filesystem::path tmux;
    TempDir socketDir;
    std::filesystem::path socket = socketDir.path / "tmux.sock";
    std::unique_ptr<TerminalRun> client;

    TmuxRun(const std::filesystem::path& tmuxPath, const std::filesystem::path& gameDir) : tmux(tmuxPath)
    {
        // The shell stays on after korvid with its status, so that the last
        // screen and the status can still be read from the pane.
        const std::string command = "cd " + quoted(gameDir.string()) + " && " + quoted(korvidPath) +
                                    "; echo \"korvid ended with $?\"; exec sleep 600";
        LaunchOptions options;
        options.argv = {tmux.string(), "-S", socket.string(), "-f", "/dev/null", "new-session", command};
        // One more row than the screen for tmux's status line.
        options.rows = 26;
        client = startInTerminal(options);
    }
    ~TmuxRun()
    {
        const std::string kill = quoted(tmux.string()) + " -S " + quoted(socket.string()) + " kill-server";
        [[maybe_unused]] const int ignored = std::system((kill + " >/dev/null 2>&1").c_str());
    }
    TmuxRun(const TmuxRun&) = delete;
    TmuxRun& operator=(const TmuxRun&) = delete;

    std::string capturePane() const
    {
        const std::string command =
            quoted(tmux.string()) + " -S " + quoted(socket.string()) + " capture-pane -p 2>/dev/null";
        std::string text;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                text.append(buffer, n);
            pclose(pipe);
        }
        return text;
    }

    ::testing::AssertionResult waitForPane(const std::string& text, milliseconds timeout = defaultTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string pane;
        while (std::chrono::steady_clock::now() < deadline) {
            pump(*client, milliseconds{20});
            pane = capturePane();
            if (pane.find(text) != std::string::npos)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\":\n" << pane;
    }
};

TEST_P(KeysAfterEsc, NeverSaveThroughTmux)
{
    const std::filesystem::path tmux = findTmux();
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed";
    Game game;
    TmuxRun session(tmux, game.dir.path);
    ASSERT_TRUE(session.waitForPane("Bytes free: 0"));
    sendKeys(*session.client, "C");
    ASSERT_TRUE(session.waitForPane("Bytes free: 141"));
    typeAfterEsc(*session.client, GetParam());
    ASSERT_TRUE(session.waitForPane("korvid ended with "));
    const std::string pane = session.capturePane();
    EXPECT_NE(pane.find("korvid ended with 0"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Changes not saved"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Changes saved"), std::string::npos) << pane;
    EXPECT_EQ(readFileBytes(game.archive), game.original);
}

INSTANTIATE_TEST_SUITE_P(EscapeKey, KeysAfterEsc, ::testing::ValuesIn(afterEscCases),
                         [](const auto& param) { return std::string(param.param.name); });

}   // namespace
