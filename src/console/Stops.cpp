// The three ways the program ends. Each leaves the last screen standing,
// the terminal in its own colours with the cursor shown, and the cursor at
// column 1 of the row after the last output, so the shell prompt follows.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "console/Cp437.h"
#include "console/TerminalIo.h"

namespace Console {

namespace {

constexpr auto pauseBeforeKey = std::chrono::milliseconds(300);
constexpr auto keyRemainder = std::chrono::milliseconds(50);

// Hands the screen back from the grid to straight output, below the
// lowest row drawn on.
void leaveGrid(Terminal& term)
{
    present(term);
    if (!term.gridMode)
        return;
    // Output to a file or pipe gets the screen as plain text lines, and so
    // does the transcript beside a terminal.
    std::string lines;
    for (int row = 1; row <= term.lowestRow; ++row) {
        for (char byte : rowBytes(term.drawn, row))
            lines += glyphBytes(static_cast<std::uint8_t>(byte), term.utf8);
        lines += '\n';
    }
    if (term.outputIsTerminal) {
        term.out += moveBelowGrid(term);
        if (term.transcriptFd >= 0)
            term.transcript += lines;
    } else {
        term.out += lines;
    }
    term.gridMode = false;
    term.straightCol = 1;
    term.view.cursorKnown = false;
}

// Column 1 of a fresh row, unless the cursor already stands there.
void endLine(Terminal& term)
{
    if (term.straightCol > 1)
        printLine(term, "");
}

// The closing note goes to standard error only now, after the terminal's
// own modes are back, so it reads as a plain line below the last screen.
[[noreturn]] void finish(Terminal& term, int status)
{
    endLine(term);
    restoreTerminal(term);
    if (!term.closingNote.empty() && term.errFd >= 0)
        writeAll(term.errFd, "korvid: " + term.closingNote + "\n");
    std::exit(status);
}

// "Press any key to return to system", only where a person at a terminal
// can see it and answer.
void pressAnyKey(Terminal& term)
{
    if (!term.inputIsTerminal || !term.outputIsTerminal)
        return;
    // The question is for the person at the terminal, not for the transcript.
    present(term);
    const int transcriptFd = std::exchange(term.transcriptFd, -1);
    printLine(term, "");
    print(term, "Press any key to return to system");
    present(term);
    std::this_thread::sleep_for(pauseBeforeKey);
    tcflush(term.inFd, TCIFLUSH);
    term.pending.clear();
    readKeyboard(term, -1);
    // The rest of a key that sends several bytes must not reach the shell.
    std::this_thread::sleep_for(keyRemainder);
    tcflush(term.inFd, TCIFLUSH);
    term.pending.clear();
    printLine(term, "");
    term.transcriptFd = transcriptFd;
}

}   // namespace

std::string fatalReport(const Fault& fault)
{
    char report[80];
    std::snprintf(report, sizeof report, "Error %05d occurred in module %-8s at address %04X:%04X",
                  fault.errorNumber % 100000, "KORVID", fault.site.segment, fault.site.offset);
    return report;
}

void normalEnd(Terminal& term)
{
    leaveGrid(term);
    finish(term, 0);
}

void fatalStop(Terminal& term, const Fault& fault)
{
    // Should the report itself fail to reach the output, the line about the
    // failed output carries it.
    term.outcome = fatalReport(fault);
    if (!fault.reason.empty())
        term.closingNote = fault.reason;
    leaveGrid(term);
    printLine(term, "");
    printLine(term, fatalReport(fault));
    pressAnyKey(term);
    finish(term, 255);
}

void breakStop(Terminal& term)
{
    leaveGrid(term);
    print(term, "*Break*");
    pressAnyKey(term);
    finish(term, 0);
}

}   // namespace Console
