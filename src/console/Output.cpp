// Sending what the console drew through the terminal seam, and the ends
// that a failed output forces: the portable half of the terminal.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "console/TerminalIo.h"
#include "core/PrintableText.h"

namespace Console {

namespace {

// The failed write that ends the run: which output, and why.
struct OutputFailure {
    const char* output = nullptr;   // nullptr: nothing failed
    std::string error;
    bool screen = false;   // the screen failed, not the transcript
};

// Sends the screen's frame and the transcript's text, each to its stream.
OutputFailure writePending(Terminal& term)
{
    OutputFailure failure;
    const OutputPieces pieces = std::exchange(term.out, {});
    Platform::Frame frame = pendingFrame(term);
    frame.straight = pieces;
    std::string error;
    // A console without a device only draws into the grid.
    if (term.device && (!pieces.empty() || frame.wanted) && !Platform::writeFrame(*term.device, frame, error))
        failure = {term.outputIsTerminal ? "the terminal" : "standard output", std::move(error), true};
    if (frame.wanted)
        term.shown = term.drawn;
    if (term.device && term.hasTranscript) {
        std::string bytes;
        bytes.swap(term.transcript);
        if (!bytes.empty() &&
            !Platform::writeText(*term.device, Platform::TextStream::Transcript, bytes, error) &&
            !failure.output)
            failure = {"standard output", std::move(error), false};
    }
    return failure;
}

// Ends the run after a failed output: the keyboard's modes back, the screen
// left as a stop leaves it where it still works, and one line on the error
// output that says what failed and what the run had done by then.
[[noreturn]] void outputLost(Terminal& term, const OutputFailure& failure)
{
    term.out.clear();
    term.transcript.clear();
    std::string modesError;
    const bool modesBack = Platform::restoreModes(*term.device, false, modesError);
    if (!failure.screen && term.outputIsTerminal) {
        // The screen took what it was sent: the tail goes below that.
        updateEmergencyTail(term);
        Platform::writeEmergencyTail(*term.device);
    }
    setEmergencyTail(term, {});

    std::string line = "korvid: cannot write to ";
    line += failure.output;
    line += ": ";
    line += failure.error;
    if (!term.outcome.empty())
        line += "; " + term.outcome;
    line += '\n';
    // The reason of a fatal stop that was under way still belongs on record.
    if (!term.closingNote.empty())
        line += "korvid: " + term.closingNote + '\n';
    if (!modesBack)
        line += modesNotRestoredLine(term, modesError);
    writeErrorLine(term, line);
    std::exit(255);
}

}   // namespace

Platform::Frame pendingFrame(const Terminal& term)
{
    Platform::Frame frame;
    frame.straight = term.out;
    if (term.gridMode && term.outputIsTerminal) {
        frame.shown = &term.shown;
        frame.wanted = &term.drawn;
        frame.cursorRow = term.cursorRow;
        frame.cursorCol = term.cursorCol;
    }
    return frame;
}

void flushOutput(Terminal& term)
{
    OutputFailure failure = writePending(term);
    if (failure.output)
        outputLost(term, failure);
}

void setStopNote(Terminal& term, std::string_view note)
{
    if (term.device)
        Platform::setEmergencyNote(
            *term.device,
            note.empty() ? std::string() : printableLines("korvid: " + std::string(note) + "\n", term.utf8));
}

void writeErrorLine(Terminal& term, std::string_view line)
{
    // The lines carry paths, folder names and the system's words: what came
    // from outside must not act on the terminal the user is given back.
    std::string ignored;
    if (term.device)
        Platform::writeText(*term.device, Platform::TextStream::Errors, printableLines(line, term.utf8),
                            ignored);
}

void transcribe(Terminal& term, std::string_view text)
{
    if (!term.hasTranscript)
        return;
    for (char byte : text)
        term.transcript += glyphBytes(static_cast<std::uint8_t>(byte), term.utf8);
}

void transcribeLineEnd(Terminal& term)
{
    if (term.hasTranscript)
        term.transcript += '\n';
}

std::string modesNotRestoredLine(const Terminal& term, std::string_view error)
{
    std::string line = "korvid: cannot put the terminal's modes back (";
    line += error;
    line += "): it may not echo or end lines; type stty sane and Enter to reset it";
    if (!term.outcome.empty())
        line += "; " + term.outcome;
    line += '\n';
    return line;
}

void sendTerminalDefaults(Terminal& term)
{
    if (term.outputIsTerminal) {
        term.out.push_back(plainPiece(OutputPiece::Kind::DefaultColours));
        term.out.push_back(plainPiece(OutputPiece::Kind::ShowCursor));
        term.cursorShown = true;
    }
    flushOutput(term);
}

bool restoreKeyboardModes(Terminal& term, std::string& modesError)
{
    bool modesBack = true;
    if (term.device)
        modesBack = Platform::restoreModes(*term.device, true, modesError);
    setEmergencyTail(term, {});
    return modesBack;
}

void setEmergencyTail(Terminal& term, std::span<const OutputPiece> tail)
{
    if (term.device)
        Platform::setEmergencyTail(*term.device, tail);
}

void refreshSize(Terminal& term)
{
    term.rows = screenRows;
    term.cols = screenCols;
    if (!term.outputIsTerminal || !term.device)
        return;
    const Platform::TerminalSize size = Platform::terminalSize(*term.device);
    if (size.rows > 0 && size.cols > 0) {
        term.rows = size.rows;
        term.cols = size.cols;
    }
}

Terminal open(Platform::OpenedTerminal opened)
{
    Terminal term;
    term.device = std::move(opened.device);
    const Platform::TerminalFacts& facts = opened.facts;
    term.inputIsTerminal = facts.inputIsTerminal;
    term.outputIsTerminal = facts.outputIsTerminal;
    term.hasTranscript = facts.hasTranscript;
    term.utf8 = facts.utf8;
    term.suspendKeyStops = facts.suspendKeyStops;
    term.windowClosesAtEnd = facts.windowClosesAtEnd;
    term.monochrome = facts.monochrome;
    term.screenCannotDraw = facts.screenCannotDraw;
    term.decoder.utf8 = term.utf8;
    term.decoder.lineFeedIsEnter = !term.inputIsTerminal;
    term.escapeDelay = escapeDelayFrom(std::getenv("ESCDELAY"));
    refreshSize(term);
    if (term.outputIsTerminal) {
        term.out.push_back(plainPiece(OutputPiece::Kind::HideCursor));
        term.cursorShown = false;
        // Nothing is drawn yet: the tail gives the colours and the cursor back.
        updateEmergencyTail(term);
    }
    return term;
}

}   // namespace Console
