#include "core/VtOutput.h"

#include "core/FrameOrder.h"
#include "core/VtSequences.h"

namespace Console {

namespace {

using Kind = OutputPiece::Kind;

// The counted moves by the final byte of their sequence.
char finalOf(Kind kind)
{
    switch (kind) {
    case Kind::Up: return Vt::upFinal;
    case Kind::Down: return Vt::downFinal;
    case Kind::Right: return Vt::rightFinal;
    case Kind::Left: return Vt::leftFinal;
    default: return Vt::columnFinal;
    }
}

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
           kind == Kind::HideCursor || kind == Kind::Bell || kind == Kind::EraseBelow;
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
    case Kind::Return: out += '\r'; break;
    case Kind::Backspace: out.append(static_cast<std::size_t>(piece.count), '\b'); break;
    case Kind::Up:
    case Kind::Down:
    case Kind::Right:
    case Kind::Left:
    case Kind::ToColumn: out += Vt::countedMove(piece.count, finalOf(piece.kind)); break;
    case Kind::ToRow: out += Vt::cursorToRow(piece.row); break;
    case Kind::ToPlace: out += Vt::cursorTo(piece.row, piece.col); break;
    case Kind::EraseBelow: out += Vt::eraseBelow; break;
    case Kind::ClearForGrid: out += Vt::homeAndErase; break;
    case Kind::EraseScreen: out += Vt::homeAndEraseAll; break;
    case Kind::Bell: out += Vt::bell; break;
    case Kind::ShowCursor: out += Vt::showCursor; break;
    case Kind::HideCursor: out += Vt::hideCursor; break;
    case Kind::Colour: setPen(screen, piece.colour, out); break;
    case Kind::DefaultColours: out += Vt::resetAttributes; break;
    }
}

}   // namespace

void encodeStraight(VtScreen& screen, std::span<const OutputPiece> pieces, const ScreenGrid* cleared,
                    std::string& out)
{
    TerminalView& view = screen.view;
    for (const OutputPiece& piece : pieces) {
        appendPiece(screen, piece, out);
        if (piece.kind == Kind::ClearForGrid) {
            view.shown = cleared ? *cleared : ScreenGrid{};
            view.row = 1;
            view.col = 1;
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
        renderUpdate(screen.view, *frame.wanted, screen.utf8, out);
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
