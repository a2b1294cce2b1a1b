// Starting korvid in a game directory and reading how a run ends, shared by
// the end-to-end tests: the one launcher, the fatal report and the stop's
// wait for a key, and the check that the terminal was given back.
#pragma once

#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The program under test.
inline const std::string korvidPath = KORVID_BINARY;

// The last line of a fatal or break stop, which then waits for a key.
constexpr std::string_view pressAnyKey = "Press any key to return to system";

// The folder the runs' save journals go to (XDG_STATE_HOME), one for the
// whole test program and removed at its end: never the user's own.
const std::filesystem::path& testStateHome();

// Starts korvid in gameDir on a fresh terminal. options.argv empty: korvid
// alone; otherwise the command that runs it (a shell line ending in
// `exec "$0"`, strace, prlimit), korvidPath among its words. Everything
// else as the options say.
std::unique_ptr<TerminalRun> startKorvid(const std::filesystem::path& gameDir, LaunchOptions options = {});

// A command line for startKorvid() that prints `text` and a line break on
// the terminal and then runs korvid in the shell's place: a run that
// starts below earlier output, as one typed at a prompt does.
std::vector<std::string> korvidBehindText(const std::string& text);

// A command line for startKorvid() under which every read of the archive
// fails with EIO (strace injects it): validation's first read is a fatal
// stop, error 72, with its reason. Empty when strace is not installed.
std::vector<std::string> korvidWithFailingReads();

// The terminal is left as the program found it: its modes and a visible
// cursor.
void expectTerminalRestored(const TerminalRun& run);

// True when the line is the fatal report with the error number, given as
// the report writes it ("00070"); any address.
bool isFatalReport(const std::string& line, std::string_view errorNumber);
// The row (1-based) of the first fatal report with the number, or 0.
int fatalReportRow(const TerminalRun& run, std::string_view errorNumber);
// The row (1-based) of the stop's "Press any key" line, or 0.
int pressAnyKeyRow(const TerminalRun& run);

// Waits for a stop's "Press any key" line; fails when the program has
// ended instead of waiting for the key.
::testing::AssertionResult waitForPressAnyKey(TerminalRun& run);

}   // namespace e2e
