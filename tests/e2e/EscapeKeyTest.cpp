// The Esc that leaves the menu, through the real program: text typed right
// after it (the next shell command, typed on before the screen has gone)
// must never act on the menu, whether it reaches the program apart from
// the Esc, in the same read, or joined to it by tmux, which holds an Esc
// back for its escape-time and then sends it with what followed. Text that
// begins as a sequence does ("[ -f x ]", "Odds") is the hard case: with
// the Esc it can read as a sequence, or spell one a key sends.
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

// Text typed after the Esc.
struct Tail {
    const char* name;
    std::string bytes;
    // With the Esc it spells a key the menu ignores: the menu then stays,
    // and a later Esc leaves. Any other tail leaves with the first Esc.
    bool spellsAKey;
};

const Tail tails[] = {
    // ESC [ SP is no sequence: the Esc leaves, and "ls" never saves.
    {"TestCommand", "[ -f x ] && ls\r", false},
    // ESC O d is rxvt's Ctrl-Left: then d would apply the default set, s save it.
    {"Odds", "Odds", true},
    {"BracketS", "[s", false},
    // ESC [ S and ESC O S are F4.
    {"BracketCapitalS", "[Ss", true},
    {"CapitalOS", "OSs", true},
    {"ShellCommand", "ls\r", false},
    {"S", "s", false},
};

// What is typed after C and Esc, and how long after the Esc.
struct AfterEscCase {
    std::string name;
    std::string keys;
    int delayMs;
    bool spellsAKey;
};

void PrintTo(const AfterEscCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every tail at each delay: at once, inside the escape delay (100 ms),
// around it, past it; inside tmux's escape-time (500 ms) and past it.
std::vector<AfterEscCase> afterEscCases(std::initializer_list<int> delays)
{
    std::vector<AfterEscCase> cases;
    for (const Tail& tail : tails)
        for (int delay : delays)
            cases.push_back({std::string(tail.name) + "At" + std::to_string(delay) + "ms", tail.bytes, delay,
                             tail.spellsAKey});
    // The other keys that, after a swallowed Esc, reached S.
    cases.push_back({"SpaceThenSAt0ms", " s", 0, false});
    cases.push_back({"EnterThenSAt0ms", "\rs", 0, false});
    cases.push_back({"XThenSAt0ms", "xs", 0, false});
    cases.push_back({"CapitalSAt20ms", "S", 20, false});
    return cases;
}

// The run ended without a save. Keys typed after the program has ended are
// the terminal's own again, echoed below the closing screen: only its rows
// are the program's.
void expectLeftUnsaved(TerminalRun& run, const Game& game)
{
    std::vector<std::string> closing = closingScreen("Changes not saved");
    std::vector<std::string> shown = screenLines(run);
    closing.resize(6);
    shown.resize(6);
    EXPECT_EQ(shown, closing);
    EXPECT_EQ(readFileBytes(game.archive), game.original);
    expectTerminalRestored(run);
}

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

class KeysAfterEscOnAPty : public ::testing::TestWithParam<AfterEscCase> {};

TEST_P(KeysAfterEscOnAPty, NeverSave)
{
    const AfterEscCase& c = GetParam();
    Game game;
    auto run = startKorvid(game.dir.path);
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    ASSERT_TRUE(typeUntilRead(*run, "C"));
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));
    typeAfterEsc(*run, c);
    // A tail that spells a key keeps the menu when it comes with the Esc
    // (how soon it reaches the program decides): Esc again until it ends.
    EXPECT_EQ(c.spellsAKey ? pressUntilExit(*run, Keys::Esc, milliseconds{300}) : waitForExit(*run), 0);
    expectLeftUnsaved(*run, game);
}

// Esc and '[' typed at once, then nothing for longer than the escape
// delay: the start of a sequence that never came whole is the Esc key, so
// the s typed after the pause finds the menu gone.
TEST(EscapeKey, CutOffStartOfASequenceIsTheEsc)
{
    Game game;
    auto run = startKorvid(game.dir.path);
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    ASSERT_TRUE(typeUntilRead(*run, "C"));
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));
    sendKeys(*run, "\x1b[");
    std::this_thread::sleep_for(milliseconds{300});
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    expectLeftUnsaved(*run, game);
}

INSTANTIATE_TEST_SUITE_P(EscapeKey, KeysAfterEscOnAPty,
                         ::testing::ValuesIn(afterEscCases({0, 20, 50, 90, 150, 450, 600})),
                         [](const auto& param) { return param.param.name; });

// --- through tmux ---------------------------------------------------------------------

// tmux's own default, set explicitly so that no configuration changes it.
constexpr int tmuxEscapeTimeMs = 500;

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
// one detached session running korvid in the game folder, and a client
// attached to it on a terminal the test owns. The keys are typed on that
// terminal, so they pass through tmux's own key parsing and its
// escape-time, as a user's keys do; the pane is read with capture-pane.
struct TmuxRun {
    std::filesystem::path tmux;
    TempDir socketDir;
    std::filesystem::path socket = socketDir.path / "tmux.sock";
    std::unique_ptr<TerminalRun> client;

    TmuxRun(const std::filesystem::path& tmuxPath, const std::filesystem::path& gameDir) : tmux(tmuxPath)
    {
        // The shell stays on after korvid with its status, so that the last
        // screen and the status can still be read from the pane.
        const std::string command = "cd " + quoted(gameDir.string()) +
                                    " && XDG_STATE_HOME=" + quoted(testStateHome().string()) + " " +
                                    quoted(korvidPath) + "; echo \"korvid ended with $?\"; exec sleep 600";
        // Started from a terminal of its own too: the server then has the
        // harness's clean environment, whatever the tests were run from.
        LaunchOptions server;
        server.argv = {tmux.string(),
                       "-S",
                       socket.string(),
                       "-f",
                       "/dev/null",
                       "new-session",
                       "-d",
                       "-x",
                       "80",
                       "-y",
                       "25",
                       command,
                       ";",
                       "set-option",
                       "-s",
                       "escape-time",
                       std::to_string(tmuxEscapeTimeMs)};
        auto start = startInTerminal(server);
        EXPECT_EQ(waitForExit(*start), 0) << "the tmux server did not start";
        LaunchOptions attached;
        attached.argv = {tmux.string(), "-S", socket.string(), "attach-session"};
        // One more row than the screen for tmux's status line.
        attached.rows = 26;
        client = startInTerminal(attached);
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

    // Waits for the text on the pane; with `pressing`, types it on the
    // client every `interval` meanwhile.
    ::testing::AssertionResult waitForPane(const std::string& text, std::string_view pressing = {},
                                           milliseconds interval = milliseconds{0})
    {
        const auto deadline = std::chrono::steady_clock::now() + defaultTimeout;
        auto nextPress = std::chrono::steady_clock::now();
        std::string pane;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!pressing.empty() && std::chrono::steady_clock::now() >= nextPress) {
                sendKeys(*client, pressing);
                nextPress += interval;
            }
            pump(*client, milliseconds{20});
            pane = capturePane();
            if (pane.find(text) != std::string::npos)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\":\n" << pane;
    }
};

class KeysAfterEscThroughTmux : public ::testing::TestWithParam<AfterEscCase> {};

TEST_P(KeysAfterEscThroughTmux, NeverSave)
{
    const std::filesystem::path tmux = findTmux();
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed";
    const AfterEscCase& c = GetParam();
    Game game;
    TmuxRun session(tmux, game.dir.path);
    ASSERT_TRUE(session.waitForPane("Bytes free: 0"));
    sendKeys(*session.client, "C");
    ASSERT_TRUE(session.waitForPane("Bytes free: 141"));
    typeAfterEsc(*session.client, c);
    // Each Esc again waits out tmux's escape-time before it is sent on.
    ASSERT_TRUE(c.spellsAKey ? session.waitForPane("korvid ended with ", Keys::Esc,
                                                   milliseconds{tmuxEscapeTimeMs + 300})
                             : session.waitForPane("korvid ended with "));
    const std::string pane = session.capturePane();
    EXPECT_NE(pane.find("korvid ended with 0"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Changes not saved"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Changes saved"), std::string::npos) << pane;
    EXPECT_EQ(readFileBytes(game.archive), game.original);
}

INSTANTIATE_TEST_SUITE_P(EscapeKey, KeysAfterEscThroughTmux,
                         ::testing::ValuesIn(afterEscCases({0, 50, 300, 600})),
                         [](const auto& param) { return param.param.name; });

}   // namespace
