// Korvid: chooses which options the game's cheat menu offers, and writes
// the choice into the cheat-menu script of USECODE\EUSECODE.FLX in place.
// Run in the game's directory or given it; it reads no settings, and its
// only arguments are the game folder and the answers of the command line
// (--help, --version, --list, --undo).
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ProgramFlow.h"
#include "archive/Archive.h"
#include "platform/ProgramArguments.h"
#include "terminal/Console.h"

namespace {

// The end of an answer of the command line. In a window that closes with
// the run (a double-click, a drop onto the program) the terminal opens once
// the answer is written, for the question every end of the menu asks, so
// that the answer can be read; its own status stays, unless it was 0 and
// the keyboard's modes could not be put back.
int endAnswer(int status)
{
    if (!Console::standardWindowClosesAtEnd())
        return status;
    Console::Terminal term = Console::open(Console::openStandardTerminal());
    try {
        Console::normalEnd(term, {});
    } catch (const Console::Ending& ending) {
        RunNotes notes;
        notes.outcome = "the answer above says what was done";
        const int ended = endRun(term, notes, ending);
        return status != CommandStatus::ok ? status : ended;
    }
}

}   // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed standard descriptor would take
    // the next file's number, and the keyboard would be the signal pipe or
    // the error output the archive.
    Console::guardStandardStreams();
    // Before the console opens: these answers never change the terminal.
    const std::vector<std::string> arguments = Platform::programArguments(argc, argv);
    std::filesystem::path gameDir = ".";
    if (std::optional<int> status = runCommandLine(arguments, gameDir))
        return endAnswer(*status);

    Console::Terminal term = Console::open(Console::openStandardTerminal());
    RunNotes notes;
    try {
        runEditor(term, notes, gameDir);
    } catch (const Console::Ending& ending) {
        return endRun(term, notes, ending);
    }
}
