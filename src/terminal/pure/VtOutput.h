// A frame as the bytes a VT terminal is sent: the straight pieces as the
// sequences of terminal/pure/VtSequences.h, then the grid brought up to date by the
// frame encoder (renderUpdate). Pure: no I/O.
#pragma once

#include <span>
#include <string>

#include "terminal/pure/ScreenFrame.h"
#include "terminal/pure/ScreenGrid.h"

namespace Console {

// What the terminal shows and how it takes text, as far as the bytes sent
// to it tell: the encoder's view, kept by the platform for the whole run.
struct VtScreen {
    TerminalView view;
    bool utf8 = true;   // glyphs as UTF-8; else their ASCII look-alikes
};

// Appends the bytes of the straight pieces. A colour is sent only where it
// differs from the pen the view holds; a ClearForGrid makes the view show
// `startGrid` from the top left, a GridAtCursor from the cursor's row;
// every other move leaves the cursor's place unknown to the encoder.
void encodeStraight(VtScreen& screen, std::span<const OutputPiece> pieces, const ScreenGrid* startGrid,
                    std::string& out);

// Appends the whole frame: its straight pieces, then the bytes that bring
// the terminal to `wanted`, where there is one.
void encodeFrame(VtScreen& screen, const ScreenFrame& frame, std::string& out);

// The bytes of pieces that hold no colour (the emergency tail), on a
// terminal.
std::string terminalBytes(std::span<const OutputPiece> pieces, bool utf8);

}   // namespace Console
