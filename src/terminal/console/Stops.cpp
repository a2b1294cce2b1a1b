// The ways the program ends. Each leaves the last screen standing, the
// terminal in its own colours with the cursor shown, and the cursor at
// column 1 of the row after the last output, so the shell prompt follows;
// then it hands main() the Ending, which writes the closing lines and
// ends the process.
#include <algorithm>
#include <thread>
#include <utility>

#include "terminal/console/TerminalIo.h"
#include "terminal/pure/Cp437.h"

namespace Console {

namespace {

constexpr auto pauseBeforeKey = std::chrono::milliseconds(300);
constexpr auto keyRemainder = std::chrono::milliseconds(50);
// How long a stop waits for a terminal that takes none of its output before
// it gives the rest up, restores the modes and ends: long enough for a slow
// link that still reads, short enough that one which has stopped (a frozen
// emulator, a stalled link) cannot keep the program from ending.
constexpr auto stopOutputWait = std::chrono::milliseconds(2000);

// Every stop begins here.
void beginStop(Terminal& term)
{
    if (term.device)
        Console::boundOutputWaits(*term.device, stopOutputWait);
}

// Hands the screen back from the grid to straight output, below the
// lowest row drawn on.
void leaveGrid(Terminal& term)
{
    present(term);
    if (!term.gridMode)
        return;
    // Output to a file or pipe gets the screen as plain text lines, and so
    // does the transcript beside a terminal.
    if (term.outputIsTerminal) {
        const OutputPieces move = moveBelowGrid(term);
        term.out.insert(term.out.end(), move.begin(), move.end());
    }
    for (int row = 1; row <= term.lowestRow; ++row) {
        const std::string text = rowBytes(term.drawn, row);
        if (term.outputIsTerminal) {
            transcribe(term, text);
            transcribeLineEnd(term);
        } else {
            term.out.push_back(textPiece(text));
            term.out.push_back(plainPiece(OutputPiece::Kind::PlainLineEnd));
        }
    }
    term.gridMode = false;
    term.straightCol = 1;
}

// Column 1 of a fresh row, unless the cursor already stands there.
void endLine(Terminal& term)
{
    if (term.straightCol > 1)
        printLine(term, "");
}

// The terminal given back, then the ending handed to main(): the closing
// lines go to standard error only after the terminal's own modes are back,
// so that they read as plain lines below the last screen. With dropTail,
// the last screen is sent whole before the wait for the rest of a sequence
// split from the Esc that left, so that the wait and the screen's drain
// overlap; the keyboard's modes come back only after it, and what came
// meanwhile is dropped as they do, so that rest is never echoed or read as
// typing.
[[noreturn]] void finish(Terminal& term, Ending ending, bool dropTail = false)
{
    endLine(term);
    sendTerminalDefaults(term);
    const bool tailDropped = dropTail && dropEscapeTail(term);
    ending.modesRestored = restoreKeyboardModes(term, ending.modesError);
    if (tailDropped)
        Console::discardTypeAhead(*term.device);
    throw ending;
}

// Whether a stop asks "Press any key to return to system": only where a
// person at a terminal can see it and answer.
bool asksForKey(const Terminal& term)
{
    return term.inputIsTerminal && term.outputIsTerminal;
}

// The question, where asksForKey. reasonShown: the screen already says what
// the closing notes say. True when the notes were written before it.
bool pressAnyKey(Terminal& term, std::string_view closingNotes, bool reasonShown = false)
{
    if (!asksForKey(term))
        return false;
    // The question is for the person at the terminal, not for the transcript.
    present(term);
    // A window that closes with the program would take the closing notes
    // with it unread: they come before the question there, unless the
    // screen has just said them.
    const bool notesFirst = term.windowClosesAtEnd && !reasonShown && !closingNotes.empty();
    if (notesFirst)
        writeClosingNotes(term, closingNotes);
    const bool transcript = std::exchange(term.hasTranscript, false);
    printLine(term, "");
    print(term, "Press any key to return to system");
    present(term);
    std::this_thread::sleep_for(pauseBeforeKey);
    Console::discardTypeAhead(*term.device);
    term.pending.clear();
    term.keysRead.clear();
    readKeyboard(term, -1);
    // The rest of a key that sends several bytes must not reach the shell.
    std::this_thread::sleep_for(keyRemainder);
    Console::discardTypeAhead(*term.device);
    term.pending.clear();
    term.keysRead.clear();
    printLine(term, "");
    term.hasTranscript = transcript;
    return notesFirst;
}

}   // namespace

void writeClosingNotes(Terminal& term, std::string_view notes)
{
    // The console writes "korvid: " before the first line only.
    writeErrorLines(term, "korvid: " + std::string(notes) + "\n");
}

void normalEnd(Terminal& term, std::string_view closingNotes)
{
    beginStop(term);
    leaveGrid(term);
    if (!term.windowClosesAtEnd)
        finish(term, Ending{}, true);
    // The question waits for a key anyway: the rest of a split sequence is
    // dropped before it.
    dropEscapeTail(term);
    endLine(term);
    Ending ending;
    ending.notesWritten = pressAnyKey(term, closingNotes);
    finish(term, ending);
}

void refusedStart(Terminal& term)
{
    // The cursor was never hidden on the screen: the bytes that would have
    // hidden it are dropped, and restoring sends nothing.
    term.out.clear();
    term.outputIsTerminal = false;
    Ending ending;
    ending.way = Ending::Way::Refused;
    finish(term, ending);
}

void fatalStop(Terminal& term, const Fault& fault, std::string_view closingNotes)
{
    beginStop(term);
    // Should the report itself fail to reach the output, the ending of the
    // failed output carries the fault.
    term.fatalUnderWay = fault;
    Ending ending;
    ending.way = Ending::Way::Fatal;
    ending.fault = fault;
    // The fault's reason says why the run ends: it stands for the notes.
    const std::string notes = fault.reason.empty() ? std::string(closingNotes) : fault.reason;
    leaveGrid(term);
    printLine(term, "");
    printLine(term, fatalReport(fault));
    // The person asked for a key reads why first, in the words of the
    // closing note; where nobody is asked, the note follows the report at
    // once on standard error and says it alone. The rows stop short of the
    // last column, where consoles differ: one moves to the next row at once,
    // so that the line end would leave an empty row, another waits.
    bool reasonShown = false;
    if (asksForKey(term) && !fault.reason.empty()) {
        // Like the question, the rows are for the person at the terminal:
        // the transcript stays the plain run's output.
        const bool transcript = std::exchange(term.hasTranscript, false);
        for (const std::string& row : reasonRows(fault.reason, std::min(term.cols, screenCols) - 1))
            printLine(term, row);
        term.hasTranscript = transcript;
        reasonShown = true;
    }
    ending.notesWritten = pressAnyKey(term, notes, reasonShown);
    finish(term, ending);
}

void breakStop(Terminal& term, std::string_view closingNotes)
{
    beginStop(term);
    leaveGrid(term);
    print(term, "*Break*");
    Ending ending;
    ending.way = Ending::Way::Break;
    ending.notesWritten = pressAnyKey(term, closingNotes);
    finish(term, ending);
}

}   // namespace Console
