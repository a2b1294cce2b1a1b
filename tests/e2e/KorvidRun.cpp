#include "KorvidRun.h"

#include <unistd.h>

#include <algorithm>
#include <regex>

#include "SyntheticArchive.h"

namespace e2e {

const std::filesystem::path& testStateHome()
{
    static const TempDir home;
    return home.path;
}

std::unique_ptr<TerminalRun> startKorvid(const std::filesystem::path& gameDir, LaunchOptions options)
{
    if (options.argv.empty())
        options.argv = {korvidPath};
    options.workDir = gameDir;
    // The save journal goes to this run of the tests, never to the user's
    // home; a test that sets its own keeps it.
    const bool ownState =
        std::any_of(options.extraEnv.begin(), options.extraEnv.end(),
                    [](const std::string& v) { return v.rfind("XDG_STATE_HOME=", 0) == 0; });
    if (!ownState)
        options.extraEnv.push_back("XDG_STATE_HOME=" + testStateHome().string());
    return startInTerminal(options);
}

std::vector<std::string> korvidBehindText(const std::string& text)
{
    return {"/bin/sh", "-c", "printf '%s\\r\\n' \"$1\"; exec \"$0\"", korvidPath, text};
}

std::vector<std::string> korvidWithFailingReads()
{
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0)
        return {};
    // The sanitizers' leak check cannot run under a tracer: it would end a
    // sanitized korvid with its own status in place of the program's.
    return {strace,    "-qq",
            "-o",      "/dev/null",
            "-E",      "ASAN_OPTIONS=detect_leaks=0",
            "-P",      "./USECODE/EUSECODE.FLX",
            "-e",      "inject=pread64:error=EIO",
            korvidPath};
}

void expectTerminalRestored(const TerminalRun& run)
{
    EXPECT_EQ(slaveModes(run), run.modesAtStart);
    EXPECT_TRUE(run.cursorVisible) << screenDump(run);
}

bool isFatalReport(const std::string& line, std::string_view errorNumber)
{
    // The blanks after KORVID pad the module name to eight characters.
    const std::regex report("Error " + std::string(errorNumber) +
                            " occurred in module KORVID   at address [0-9A-F]{4}:[0-9A-F]{4}");
    return std::regex_match(line, report);
}

int fatalReportRow(const TerminalRun& run, std::string_view errorNumber)
{
    const auto lines = screenLines(run);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (isFatalReport(lines[i], errorNumber))
            return static_cast<int>(i) + 1;
    return 0;
}

int pressAnyKeyRow(const TerminalRun& run)
{
    const auto lines = screenLines(run);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == pressAnyKey)
            return static_cast<int>(i) + 1;
    return 0;
}

::testing::AssertionResult waitForPressAnyKey(TerminalRun& run)
{
    ::testing::AssertionResult shown = waitForText(run, pressAnyKey);
    if (!shown)
        return shown;
    // Take in a last moment of output: a program that ends at once after
    // the line must be seen to have ended.
    pump(run, milliseconds{50});
    if (hasExited(run))
        return ::testing::AssertionFailure() << "ended without waiting for a key\n" << screenDump(run);
    return ::testing::AssertionSuccess();
}

}   // namespace e2e
