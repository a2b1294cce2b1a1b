// The line input: the prompt, and one line read with editing and drawn as
// the rows of a grid from the prompt's row on, over the key wait
// (Keyboard.cpp).
#include <algorithm>
#include <optional>
#include <utility>

#include "terminal/console/TerminalIo.h"
#include "terminal/pure/LineEditor.h"

namespace Console {

namespace {

using Kind = OutputPiece::Kind;

// One line being read: what is typed and what the terminal shows of it.
struct LineInput {
    Terminal& term;
    std::string_view prompt;
    std::span<const std::string_view> above;   // the lines printed before the prompt
    bool drawing = false;                      // the screen is a terminal
    LineEditor line{};
    int startCol = 1;       // where the line starts on the prompt's row
    int width = 80;         // where the terminal wraps it
    bool bellDue = false;   // a key the line refused since it was last drawn
    bool tooSmall = false;
};

// The column after the line's text, where straight output goes on.
int columnAfter(const LineInput& in)
{
    return lineCell(in.startCol, in.width, in.line.text.size()).col;
}

void setCursorShown(Terminal& term, bool shown)
{
    if (!term.outputIsTerminal || term.cursorShown == shown)
        return;
    term.out.push_back(plainPiece(shown ? Kind::ShowCursor : Kind::HideCursor));
    term.cursorShown = shown;
}

// Keys already waiting (a paste, type-ahead) are all applied before the
// line is drawn, and only what changed on it is drawn: a paste of any
// length costs a frame per read at most, with one bell for all the keys
// the line refused in it.
void layOutLine(LineInput& in)
{
    Terminal& term = in.term;
    if (!term.lineGrid)
        return;
    layLine(term.drawn, in.startCol, in.line.text, term.colour);
    const LineCell cursor = lineCell(in.startCol, in.width, in.line.cursor);
    term.cursorRow = cursor.row;
    term.cursorCol = cursor.col;
}

void showLine(LineInput& in)
{
    if (!in.term.lineGrid)
        return;
    if (std::exchange(in.bellDue, false))
        in.term.out.push_back(plainPiece(Kind::Bell));
    layOutLine(in);
}

// The line starts where the output stands, after the prompt; on a terminal
// its rows are the grid from there on, whose cells are blank.
void startLine(LineInput& in)
{
    Terminal& term = in.term;
    in.startCol = term.straightCol;
    in.width = std::max(1, term.cols);
    if (!in.drawing)
        return;
    term.drawn = makeGrid(lineRows(in.startCol, in.width), in.width, term.colour);
    term.shown = term.drawn;
    term.lineGrid = true;
    term.out.push_back(gridAtCursorPiece(in.startCol));
}

// The line's last drawing sent, and its grid ended: what follows is
// straight output again, from where the line has left the cursor.
void endLine(LineInput& in)
{
    if (!in.term.lineGrid)
        return;
    present(in.term);
    in.term.lineGrid = false;
}

// The whole prompt screen from the top, with the line as it stands.
void drawPromptScreen(LineInput& in)
{
    in.term.lineGrid = false;
    eraseStraight(in.term);
    for (std::string_view text : in.above)
        printLine(in.term, text);
    print(in.term, in.prompt);
    startLine(in);
    layOutLine(in);
}

// The prompt's first frame is drawn with a reading of its own: the size
// may have changed since the program started. The line starts on cells
// erased for it.
void drawPrompt(LineInput& in)
{
    refreshSize(in.term);
    in.tooSmall = !screenFits(in.term, smallestRows, smallestCols);
    if (in.tooSmall) {
        showTooSmall(in.term);
        return;
    }
    print(in.term, in.prompt);
    if (in.drawing)
        in.term.out.push_back(plainPiece(Kind::EraseBelow));
    startLine(in);
}

// A resize or a resume: the request to enlarge the terminal while it is too
// small, else the whole prompt screen again. Whatever the size read: the
// terminal may have shrunk and grown back meanwhile, dropping or rewrapping
// rows it showed, and after a resume others may have drawn on it.
void redrawFor(LineInput& in, InputEvent event)
{
    if (event == InputEvent::Resumed) {
        // Taking raw mode back hid the cursor, as the menu has it.
        in.term.cursorShown = false;
        setCursorShown(in.term, true);
    }
    in.tooSmall = !screenFits(in.term, smallestRows, smallestCols);
    if (in.tooSmall) {
        // Nobody sees the line meanwhile: its grid goes with the screen.
        in.term.lineGrid = false;
        showTooSmall(in.term);
    } else {
        drawPromptScreen(in);
    }
}

// While the terminal is too small nobody can see the line: it stays as
// typed, and only the ways out (Ctrl-C, the end of input) act, on the
// prompt drawn again. True for an input that does nothing then.
bool ignoredWhileTooSmall(LineInput& in, const Input& input)
{
    LineEditor probe = in.line;
    if (input.event == InputEvent::KeyPressed && feedLineKey(probe, input.key).status != LineStatus::Break)
        return true;
    drawPromptScreen(in);
    return false;
}

// A key applied to the line; the end of input ends it as Enter does.
LineStatus applyInput(LineInput& in, const Input& input)
{
    LineFeedResult result{LineStatus::Done, false};
    if (input.event == InputEvent::KeyPressed)
        result = feedLineKey(in.line, input.key);
    in.bellDue = in.bellDue || result.beep;
    if (result.status != LineStatus::Editing) {
        moveEnd(in.line);
        showLine(in);
    }
    return result.status;
}

// Ctrl-C: the line as typed stays, and the caller's break stop follows it.
void breakLine(LineInput& in)
{
    if (!in.drawing)
        print(in.term, in.line.text);
    else
        transcribe(in.term, in.line.text);
    endLine(in);
    in.term.straightCol = columnAfter(in);
}

// Enter: the output goes on at the start of the row after the line.
std::string finishLine(LineInput& in)
{
    Terminal& term = in.term;
    const std::string& text = in.line.text;
    endLine(in);
    if (!in.drawing) {
        print(term, text);
        printLine(term, "");
    } else if (!text.empty() && columnAfter(in) == 1) {
        // The text filled its last row, and the cursor at its end stands
        // on the row opened after it.
        transcribe(term, text);
        transcribeLineEnd(term);
        term.straightCol = 1;   // the line end has happened already
    } else {
        transcribe(term, text);
        term.straightCol = columnAfter(in);
        printLine(term, "");
    }
    setCursorShown(term, false);
    return text;
}

// Reads one line; nothing for Break.
std::optional<std::string> readLine(Terminal& term, std::string_view prompt,
                                    std::span<const std::string_view> above)
{
    LineInput in{term, prompt, above, term.outputIsTerminal};
    setCursorShown(term, true);
    drawPrompt(in);
    for (;;) {
        if (!inputWaiting(term)) {
            showLine(in);
            present(term);
        }
        const Input input = waitInput(term);
        if (input.event == InputEvent::Resized || input.event == InputEvent::Resumed) {
            redrawFor(in, input.event);
            continue;
        }
        if (input.event == InputEvent::KeyPressed && isSuspendKey(term, input.key)) {
            suspend(term);
            continue;
        }
        if (in.tooSmall && ignoredWhileTooSmall(in, input))
            continue;
        const LineStatus status = applyInput(in, input);
        if (status == LineStatus::Break) {
            breakLine(in);
            return std::nullopt;
        }
        if (status == LineStatus::Done)
            return finishLine(in);
    }
}

}   // namespace

std::optional<std::string> inputLine(Terminal& term, std::string_view prompt,
                                     std::span<const std::string_view> above)
{
    for (;;) {
        const std::optional<std::string> line = readLine(term, prompt, above);
        if (!line)
            return std::nullopt;
        Answer answer = parseAnswer(*line);
        if (answer.valid)
            return answer.value;
        printLine(term, "");
        printLine(term, "Redo from start");
    }
}

}   // namespace Console
