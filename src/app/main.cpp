// Korvid: chooses which options the game's cheat menu offers, and writes
// the choice into the cheat-menu script of USECODE\EUSECODE.FLX in place.
// Run in the game's directory or given it; it reads no settings, and its
// only arguments are the game folder and the answers of the command line
// (--help, --version, --list, --undo).
#include "app/CommandLine.h"
#include "app/ProgramFlow.h"
#include "archive/Archive.h"
#include "terminal/Console.h"

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed standard descriptor would take
    // the next file's number, and the keyboard would be the signal pipe or
    // the error output the archive.
    Console::guardStandardStreams();
    // Before the console opens: these answers never change the terminal.
    std::filesystem::path gameDir = ".";
    if (std::optional<int> status = runCommandLine(argc, argv, gameDir))
        return *status;

    Console::Terminal term = Console::open(Console::openStandardTerminal());
    term.outcome = "the archive was not changed";
    if (term.screenCannotDraw)
        refuseDumbTerminal(term);
    // A save cut off in an earlier run is settled before validation reads
    // the archive it left.
    reportSettling(term, settleInterruptedSave(gameDir));

    if (!archiveExists(gameDir)) {
        // The archive may be there, in a folder this user cannot read.
        if (std::optional<Fault> denied = lookupFault(gameDir))
            Console::fatalStop(term, *denied);
        reportMissingArchive(term, gameDir);
        Console::normalEnd(term);
    }

    LocateResult located = locateMenuScript(gameDir);
    if (located.fault)
        Console::fatalStop(term, *located.fault);

    std::string_view result = resultReadError;
    if (located.target) {
        if (!isExpectedRelease(*located.target) && !confirmUnexpectedRelease(term))
            Console::normalEnd(term);
        result = editAndSave(term, *located.target, menuStartFor(term, located), gameDir);
    } else {
        // The screen keeps its one line; standard error says which check failed.
        addClosingNote(term, located.invalidReason);
    }
    if (result == resultSaved)
        term.outcome = "the changes were saved";
    showClosingScreen(term, result);
    Console::normalEnd(term);
}
