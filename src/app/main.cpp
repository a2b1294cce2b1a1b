// Korvid: chooses which options the game's cheat menu offers, and writes
// the choice into the cheat-menu script of USECODE\EUSECODE.FLX in place.
// Run from the game's directory; it reads no settings, and its only
// arguments are the answers of the command line (--help, --version, --list).
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/ProgramFlow.h"
#include "archive/Archive.h"
#include "console/Console.h"
#include "menu/MenuEditor.h"

namespace {

// A standard descriptor closed at start-up is opened on /dev/null before
// anything else opens a file: otherwise the next file opened takes its
// number, and the keyboard would be the signal pipe or the error output
// the archive. A closed keyboard then reads as the end of input.
void openClosedStandardDescriptors()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: the closed one, as those below it are open.
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

// The keyboard and the screen are standard input and output, except when
// the keys come from a terminal and the output goes elsewhere (a log, a
// pipe): the screens are then drawn on the controlling terminal, where the
// person typing sees them, and standard output gets the plain text that a
// redirected run writes. Without a controlling terminal the run is a
// scripted one on standard input and output.
Console::Terminal openConsole()
{
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) != 1) {
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0)
            return Console::open(tty, tty, STDOUT_FILENO, STDERR_FILENO);
    }
    return Console::open(STDIN_FILENO, STDOUT_FILENO, -1, STDERR_FILENO);
}

}   // namespace

int main(int argc, char** argv)
{
    openClosedStandardDescriptors();
    // Before the console opens: these answers never change the terminal.
    if (std::optional<int> status = runCommandLine(argc, argv))
        return *status;

    Console::Terminal term = openConsole();
    term.outcome = "the archive was not changed";

    if (!archiveExists()) {
        reportMissingArchive(term);
        Console::normalEnd(term);
    }

    LocateResult located = locateMenuScript();
    if (located.fault)
        Console::fatalStop(term, *located.fault);

    std::string_view result = resultReadError;
    if (located.target) {
        if (!isExpectedRelease(*located.target) && !confirmUnexpectedRelease(term))
            Console::normalEnd(term);
        result = runMenuEditor(term, *located.target);
    }
    if (result == resultSaved)
        term.outcome = "the changes were saved";
    showClosingScreen(term, result);
    Console::normalEnd(term);
}
