// The curses peer: the same menu screen and keys as Korvid, drawn the way a
// plain curses program does it (initscr, start_color, the default set-up,
// every change drawn into stdscr and sent by the refresh that getch does).
// It writes no archive: S and Esc both just end it. It exists only so the
// benchmarks have a second program to hold Korvid's figures against. Built
// a second time with KORVID_PEER_LEAVEOK, it also calls leaveok: curses'
// best case, no cursor move back after an update.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <curses.h>

#include "MenuLayout.h"

namespace {

// Colour pairs, one per palette colour the menu uses.
enum Pair : short { PairCyan = 1, PairRed, PairLightGrey, PairDarkGrey, PairYellow };

// A palette colour as a curses colour and attribute. Terminals with 16
// colours or more get the bright colours directly; others get bold.
struct Pen {
    short pair;
    attr_t extra;
};

Pen penFor(std::uint8_t colour)
{
    const bool bold = COLORS < 16 && (colour & 8) != 0;
    const attr_t extra = bold ? A_BOLD : A_NORMAL;
    switch (colour) {
    case bench::cyan: return {PairCyan, extra};
    case bench::red: return {PairRed, extra};
    case bench::darkGrey: return {PairDarkGrey, extra};
    case bench::yellow: return {PairYellow, extra};
    default: return {PairLightGrey, extra};
    }
}

void setUpColours()
{
    start_color();
    auto colourOf = [](std::uint8_t palette) {
        int ansi = bench::ansiIndex(palette);
        return static_cast<short>(COLORS >= 16 ? ansi : ansi & 7);
    };
    init_pair(PairCyan, colourOf(bench::cyan), COLOR_BLACK);
    init_pair(PairRed, colourOf(bench::red), COLOR_BLACK);
    init_pair(PairLightGrey, colourOf(bench::lightGrey), COLOR_BLACK);
    init_pair(PairDarkGrey, colourOf(bench::darkGrey), COLOR_BLACK);
    init_pair(PairYellow, colourOf(bench::yellow), COLOR_BLACK);
    bkgdset(' ' | COLOR_PAIR(PairLightGrey));
}

void draw(const bench::Piece& piece)
{
    const Pen pen = penFor(piece.colour);
    attrset(COLOR_PAIR(pen.pair) | pen.extra);
    std::string glyphs;
    for (char byte : piece.text)
        glyphs += bench::glyphUtf8(byte);
    mvaddstr(piece.row - 1, piece.col - 1, glyphs.c_str());
}

void drawOptions(const MenuSelection& selection)
{
    for (int i = 1; i <= optionCount; ++i)
        for (const bench::Piece& piece : bench::optionPieces(selection, i))
            draw(piece);
    draw(bench::figurePiece(selection));
}

// Writes the final cursor and the number of keys handled to the file
// named by KORVID_PEER_REPORT, so the driver can check that a key script
// was understood whole.
void report(const MenuSelection& selection, long keys)
{
    const char* path = std::getenv("KORVID_PEER_REPORT");
    if (path == nullptr)
        return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "cursor=%d keys=%ld\n", selection.cursor, keys);
        std::fclose(file);
    }
}

}   // namespace

int main()
{
    std::setlocale(LC_ALL, "");
    initscr();
    setUpColours();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
#ifdef KORVID_PEER_LEAVEOK
    // Its best case: the cursor is left wherever the last change put it.
    leaveok(stdscr, TRUE);
#endif

    MenuSelection selection = initDefault();
    for (const bench::Piece& piece : bench::fixedPieces())
        draw(piece);
    drawOptions(selection);

    long keys = 0;
    for (bool running = true; running;) {
        const int key = getch();
        if (key == ERR)
            break;   // end of input
        ++keys;
        bool changed = true;
        switch (key) {
        case KEY_UP: bench::applyKey(selection, bench::MenuKey::Up); break;
        case KEY_DOWN: bench::applyKey(selection, bench::MenuKey::Down); break;
        case '\r':
        case '\n':
        case KEY_ENTER:
            changed = isToggleable(selection, selection.cursor);
            bench::applyKey(selection, bench::MenuKey::Enter);
            break;
        case 'c':
        case 'C': bench::applyKey(selection, bench::MenuKey::Clear); break;
        case 'd':
        case 'D': bench::applyKey(selection, bench::MenuKey::Default); break;
        case 'n':
        case 'N': bench::applyKey(selection, bench::MenuKey::New); break;
        case 27:
        case 's':
        case 'S':
            running = false;
            changed = false;
            break;
        default: changed = false; break;
        }
        if (changed)
            drawOptions(selection);
    }
    endwin();
    report(selection, keys);
    return 0;
}
