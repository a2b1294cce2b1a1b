#include "terminal/pure/VtOutput.h"

#include "terminal/pure/FrameOrder.h"
#include "terminal/pure/VtSequences.h"

namespace Console {

namespace {

using Kind = OutputPiece::Kind;

void setPen(VtScreen& screen, std::uint8_t pen, std::string& out)
{
    TerminalView& view = screen.view;
    if (view.pen == pen)
        return;
    out += colourSequence(pen, view.pen >= 0, view.monochrome);
    view.pen = pen;
}

// The pieces that only set the screen's state; the cursor stays.
bool keepsCursor(Kind kind)
{
    return kind == Kind::Colour || kind == Kind::DefaultColours || kind == Kind::ShowCursor ||
           kind == Kind::HideCursor || kind == Kind::Bell || kind == Kind::EraseBelow ||
           kind == Kind::GridAtCursor;
}

void appendPiece(VtScreen& screen, const OutputPiece& piece, std::string& out)
{
    switch (piece.kind) {
    case Kind::Text:
        for (char byte : piece.text)
            out += glyphBytes(static_cast<std::uint8_t>(byte), screen.utf8);
        break;
    case Kind::LineEnd: out += "\r\n"; break;
    case Kind::PlainLineEnd: out += '\n'; break;
    case Kind::ToRow: out += Vt::cursorToRow(piece.row); break;
    case Kind::ToPlace: out += Vt::cursorTo(piece.row, piece.col); break;
    case Kind::EraseBelow: out += Vt::eraseBelow; break;
    case Kind::ClearForGrid: out += Vt::homeAndErase; break;
    case Kind::GridAtCursor: break;
    case Kind::EraseScreen: out += Vt::homeAndEraseAll; break;
    case Kind::Bell: out += Vt::bell; break;
    case Kind::ShowCursor: out += Vt::showCursor; break;
    case Kind::HideCursor: out += Vt::hideCursor; break;
    case Kind::Colour: setPen(screen, piece.colour, out); break;
    case Kind::DefaultColours: out += Vt::resetAttributes; break;
    }
}

}   // namespace

void encodeStraight(VtScreen& screen, std::span<const OutputPiece> pieces, const ScreenGrid* startGrid,
                    std::string& out)
{
    TerminalView& view = screen.view;
    for (const OutputPiece& piece : pieces) {
        appendPiece(screen, piece, out);
        if (piece.kind == Kind::ClearForGrid || piece.kind == Kind::GridAtCursor) {
            view.shown = startGrid ? *startGrid : ScreenGrid{};
            const bool atTopLeft = piece.kind == Kind::ClearForGrid;
            view.rowsKnown = atTopLeft;
            view.firstCol = atTopLeft ? 1 : piece.col;
            view.openRows = atTopLeft ? view.shown.rows : 1;
            view.row = 1;
            view.col = view.firstCol;
            view.cursorKnown = true;
        } else if (!keepsCursor(piece.kind)) {
            view.cursorKnown = false;
        }
    }
}

void encodeFrame(VtScreen& screen, const ScreenFrame& frame, std::string& out)
{
    encodeStraight(screen, frame.straight, frame.shown, out);
    if (frame.wanted)
        renderUpdate(screen.view, *frame.wanted, screen.utf8, out,
                     CursorGoal{frame.cursorShown, frame.cursorRow, frame.cursorCol});
}

std::string terminalBytes(std::span<const OutputPiece> pieces, bool utf8)
{
    VtScreen screen;
    screen.utf8 = utf8;
    std::string bytes;
    encodeStraight(screen, pieces, nullptr, bytes);
    return bytes;
}

}   // namespace Console
