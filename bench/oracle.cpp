// The minimum-cost oracle. For every update in the log of a `keys` run of
// the driver it finds the shortest byte string, over the move vocabulary of
// the frame encoder, that turns the screen before the update into the
// screen after it, from the cursor and pen the previous update left; then
// it checks that string through libvterm.
//
//   korvid-bench-oracle LOG SOLUTIONS
//
// LOG holds one line per update: name, byte count, the bytes escaped (as
// the driver writes them). For every update the oracle prints one line of
// name=value fields on standard output; SOLUTIONS gets its byte strings,
// escaped the same way. Its own code models the terminal: nothing of the
// program's encoder is used, so the two can be held against each other.
//
// The vocabulary (bench/README.md has the reasons):
//   print the cell's glyph (the cells that change, and cells already right,
//     printed again as a way to move right), never past the last column;
//   SGR: ESC [ c m with the background known black, ESC [ 0 ; c ; 40 m
//     otherwise (c = 30-37, 90-97);
//   CUU CUD CUF CUB CNL CPL CHA VPA with a count (1 left out), CUP
//     ESC [ r ; c H (ESC [ r H for column 1, ESC [ H for the corner);
//   CR, LF (the pseudo-terminal's LF keeps the column), BS, RI (ESC M,
//     not on the top row); from a pending wrap no LF or RI;
//   one erase before anything is printed: ESC [ 2 J, or ESC [ J from the
//     top left corner;
//   erases of blanks with a pen on black, the cursor kept: EL (ESC [ K)
//     where every cell to the end of the row is to be blank, ECH (ESC [ n X)
//     over blank pieces with blanks between them.
// The search: the changed cells fall into pieces (a stretch on one row in
// one colour, or blank); the order of the pieces, and which blank pieces
// are erased, is found exactly by dynamic programming over subsets (pieces
// done, last piece and whether it was erased, pen) when there are at most
// 16, and otherwise by a local search (moving pieces and blocks, exact
// reordering of windows of 9, restarts) with a lower bound beside it. The
// cost from one piece to the next is a shortest path over all the moves
// above (Dijkstra over cursor places, per pen).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <vterm.h>

namespace {

constexpr int rows = 25;
constexpr int cols = 80;
constexpr int places = rows * (cols + 1);   // column cols + 1: after the last column, a wrap pending
constexpr int unknownPen = -1;
constexpr int infinite = 1 << 28;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "korvid-bench-oracle: %s\n", what.c_str());
    std::exit(2);
}

std::string unescape(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r')
            bytes += '\r';
        else if (kind == 'n')
            bytes += '\n';
        else if (kind == 'b')
            bytes += '\b';
        else if (kind == '\\')
            bytes += '\\';
        else if (kind == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            die("bad escape in the log");
    }
    return bytes;
}

std::string escaped(const std::string& bytes)
{
    std::string text;
    for (unsigned char b : bytes) {
        if (b == '\\')
            text += "\\\\";
        else if (b == '\r')
            text += "\\r";
        else if (b == '\n')
            text += "\\n";
        else if (b == '\b')
            text += "\\b";
        else if (b >= 0x20 && b < 0x7F)
            text += static_cast<char>(b);
        else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
            text += buffer;
        }
    }
    return text;
}

std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// ---------------------------------------------------------------------------
// What a terminal shows, as libvterm reports it

struct Shown {
    char32_t ch = 0;
    int fg = -1;   // palette index, -1 the default colour
    int bg = -1;
    bool plain = true;   // no attribute set
};

bool isBlank(const Shown& c)
{
    return c.ch == 0 || c.ch == U' ';
}

bool looksSame(const Shown& a, const Shown& b)
{
    if (a.bg != b.bg || a.plain != b.plain)
        return false;
    if (isBlank(a) && isBlank(b))
        return true;
    return a.ch == b.ch && a.fg == b.fg;
}

struct Snapshot {
    std::vector<Shown> cells = std::vector<Shown>(rows * cols);
    int row = 1;
    int col = 1;
    int pen = unknownPen;      // 0-15 when the pen is that colour on black, plain
    bool penDefault = false;   // the terminal's own colours, plain
    bool cursorVisible = true;
};

int indexOf(const VTermColor& c)
{
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

struct Terminal {
    VTerm* vt;
    VTermScreen* screen;
    VTermState* state;
    bool cursorVisible = true;
    Terminal() : vt(vterm_new(rows, cols))
    {
        vterm_set_utf8(vt, 1);
        state = vterm_obtain_state(vt);
        screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks callbacks{};
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
                static_cast<Terminal*>(user)->cursorVisible = value->boolean != 0;
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Terminal() { vterm_free(vt); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }

    Snapshot snapshot() const
    {
        Snapshot s;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
                Shown& out = s.cells[static_cast<std::size_t>(r * cols + c)];
                out.ch = cell.chars[0];
                out.fg = indexOf(cell.fg);
                out.bg = indexOf(cell.bg);
                out.plain = !cell.attrs.bold && !cell.attrs.underline && !cell.attrs.italic &&
                            !cell.attrs.blink && !cell.attrs.reverse && !cell.attrs.strike &&
                            cell.attrs.font == 0;
            }
        }
        VTermPos pos{};
        vterm_state_get_cursorpos(state, &pos);
        s.row = pos.row + 1;
        s.col = pos.col + 1;
        VTermValue fg{}, bg{};
        vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
        vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
        bool plain = true;
        for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_UNDERLINE, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK,
                               VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE, VTERM_ATTR_FONT}) {
            VTermValue v{};
            vterm_state_get_penattr(state, attr, &v);
            if (v.number != 0)
                plain = false;
        }
        if (plain && indexOf(fg.color) >= 0 && indexOf(fg.color) < 16 && indexOf(bg.color) == 0)
            s.pen = indexOf(fg.color);
        s.penDefault = plain && VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color);
        s.cursorVisible = cursorVisible;
        return s;
    }
};

// ---------------------------------------------------------------------------
// The vocabulary

int digits(int n)
{
    return n >= 10 ? 2 : 1;
}
int csiLength(int n)
{
    return n == 1 ? 3 : 3 + digits(n);
}
std::string csi(int n, char final)
{
    return "\x1b[" + (n == 1 ? std::string() : std::to_string(n)) + final;
}
int cupLength(int r, int c)
{
    if (c == 1)
        return r == 1 ? 3 : 3 + digits(r);
    return 4 + digits(r) + digits(c);
}
std::string cup(int r, int c)
{
    if (c == 1)
        return r == 1 ? "\x1b[H" : "\x1b[" + std::to_string(r) + "H";
    return "\x1b[" + std::to_string(r) + ';' + std::to_string(c) + 'H';
}
int sgrCode(int colour)
{
    return colour < 8 ? 30 + colour : 90 + colour - 8;
}
std::string sgr(int colour, int pen)
{
    if (pen == unknownPen)
        return "\x1b[;" + std::to_string(sgrCode(colour)) + ";40m";
    return "\x1b[" + std::to_string(sgrCode(colour)) + "m";
}
int sgrLength(int colour, int pen)
{
    return static_cast<int>(sgr(colour, pen).size());
}

int placeOf(int r, int c)
{
    return (r - 1) * (cols + 1) + (c - 1);
}
int rowOf(int place)
{
    return place / (cols + 1) + 1;
}
int colOf(int place)
{
    return place % (cols + 1) + 1;
}

// ---------------------------------------------------------------------------
// One update as the search sees it

struct Piece {
    int row, first, last;
    int colour;   // palette index, -1 all blank
    int bytes;
    // The ways a blank piece may be erased instead, the cursor staying on
    // its first cell: ESC [ K where every cell to the end of the row is to
    // be blank, leaving the blank pieces after it on the row right too, or
    // ESC [ n X over it and the blank pieces after it up to one, where the
    // cells between are blank already. Each leaves pieces up to coverEnd
    // right.
    struct Erase {
        int bytes;
        int coverEnd;
        bool toRowEnd;
    };
    std::vector<Erase> erases;
};

struct Problem {
    std::vector<Shown> target;
    std::vector<bool> changed;   // the cell must be printed
    std::vector<Piece> pieces;
    int startPlace = -1;   // -1 unknown
    int startPen = unknownPen;
    std::optional<int> endPlace;   // where the cursor must end, if anywhere
};

std::string glyphOf(const Shown& c)
{
    return isBlank(c) ? std::string(" ") : utf8(c.ch);
}

// A cell that is already right can be printed again with this pen.
bool reprintable(const Problem& p, int r, int c, int pen)
{
    const std::size_t i = static_cast<std::size_t>((r - 1) * cols + c - 1);
    if (pen == unknownPen || p.changed[i])
        return false;
    const Shown& t = p.target[i];
    if (t.bg != 0 || !t.plain)
        return false;
    return isBlank(t) || t.fg == pen;
}

void cutPieces(Problem& p)
{
    for (int r = 1; r <= rows; ++r) {
        int open = -1;
        for (int c = 1; c <= cols; ++c) {
            const std::size_t i = static_cast<std::size_t>((r - 1) * cols + c - 1);
            if (!p.changed[i]) {
                open = -1;
                continue;
            }
            const Shown& t = p.target[i];
            if (t.bg != 0 || !t.plain || (!isBlank(t) && (t.fg < 0 || t.fg > 15)))
                die("a screen the vocabulary cannot draw (not on black, an attribute, or no palette colour)");
            const int colour = isBlank(t) ? -1 : t.fg;
            // Blanks are pieces of their own: any pen prints them.
            if (open < 0 || p.pieces[static_cast<std::size_t>(open)].colour != colour) {
                p.pieces.push_back(Piece{r, c, c, colour, 0, {}});
                open = static_cast<int>(p.pieces.size()) - 1;
            }
            Piece& piece = p.pieces[static_cast<std::size_t>(open)];
            piece.last = c;
            piece.bytes += static_cast<int>(glyphOf(t).size());
        }
    }
    // Words of one colour with one blank between them are one piece: the
    // blank printed again is the cheapest move over it.
    std::vector<Piece> merged;
    for (const Piece& piece : p.pieces) {
        if (!merged.empty()) {
            Piece& last = merged.back();
            const std::size_t gap = static_cast<std::size_t>((piece.row - 1) * cols + piece.first - 2);
            if (last.row == piece.row && last.colour >= 0 && last.colour == piece.colour &&
                piece.first == last.last + 2 && isBlank(p.target[gap]) &&
                reprintable(p, piece.row, piece.first - 1, piece.colour)) {
                last.last = piece.last;
                last.bytes += 1 + piece.bytes;
                continue;
            }
        }
        merged.push_back(piece);
    }
    p.pieces = std::move(merged);
    // The erases of blank pieces. The pen is on black whenever it is known,
    // so the erased cells are blank on black: the same as the cells the
    // screen's erase left, on every terminal the vocabulary serves.
    auto blankOnBlack = [&](int r, int c) {
        const Shown& t = p.target[static_cast<std::size_t>((r - 1) * cols + c - 1)];
        return isBlank(t) && t.bg == 0 && t.plain;
    };
    const int n = static_cast<int>(p.pieces.size());
    for (int j = 0; j < n; ++j) {
        Piece& piece = p.pieces[static_cast<std::size_t>(j)];
        if (piece.colour >= 0)
            continue;
        bool toRowEnd = true;
        for (int c = piece.first; c <= cols && toRowEnd; ++c)
            toRowEnd = blankOnBlack(piece.row, c);
        if (toRowEnd) {
            int end = j + 1;
            while (end < n && p.pieces[static_cast<std::size_t>(end)].row == piece.row)
                ++end;
            piece.erases.push_back(Piece::Erase{3, end, true});
            continue;
        }
        for (int k = j; k < n; ++k) {
            const Piece& last = p.pieces[static_cast<std::size_t>(k)];
            if (last.row != piece.row || last.colour >= 0)
                break;
            if (k > j) {
                bool between = true;
                for (int c = p.pieces[static_cast<std::size_t>(k - 1)].last + 1; c < last.first && between;
                     ++c)
                    between = blankOnBlack(piece.row, c);
                if (!between)
                    break;
            }
            piece.erases.push_back(Piece::Erase{csiLength(last.last - piece.first + 1), k + 1, false});
        }
    }
}

// Shortest paths over the moves from one place with one pen, printing only
// cells already right. `via` keeps the step that reached each place.
struct Step {
    std::string bytes;
    int from;
};

struct Paths {
    std::vector<int> dist;
    std::vector<int> via;   // the place before, -1 at the source
    std::vector<std::string> step;
};

template <typename Edge>
void forEachMove(const Problem& p, int place, int pen, Edge edge)
{
    const int r = rowOf(place), c = colOf(place);
    const bool pending = c > cols;
    const int cc = pending ? cols : c;
    for (int n = 1; n < r; ++n) {
        edge(placeOf(r - n, cc), csiLength(n), [=] { return csi(n, 'A'); });
        edge(placeOf(r - n, 1), csiLength(n), [=] { return csi(n, 'F'); });
    }
    for (int n = 1; r + n <= rows; ++n) {
        edge(placeOf(r + n, cc), csiLength(n), [=] { return csi(n, 'B'); });
        edge(placeOf(r + n, 1), csiLength(n), [=] { return csi(n, 'E'); });
    }
    for (int k = 1; k <= rows; ++k)
        if (k != r)
            edge(placeOf(k, cc), csiLength(k), [=] { return csi(k, 'd'); });
    for (int n = 1; cc + n <= cols; ++n)
        edge(placeOf(r, cc + n), csiLength(n), [=] { return csi(n, 'C'); });
    for (int n = 1; cc - n >= 1; ++n)
        edge(placeOf(r, cc - n), csiLength(n), [=] { return csi(n, 'D'); });
    if (cc > 1)
        edge(placeOf(r, cc - 1), 1, [] { return std::string("\b"); });
    for (int k = 1; k <= cols; ++k)
        if (k != c)
            edge(placeOf(r, k), csiLength(k), [=] { return csi(k, 'G'); });
    edge(placeOf(r, 1), 1, [] { return std::string("\r"); });
    if (!pending && r < rows)
        edge(placeOf(r + 1, c), 1, [] { return std::string("\n"); });
    if (!pending && r > 1)
        edge(placeOf(r - 1, c), 2, [] { return std::string("\x1bM"); });
    if (!pending && reprintable(p, r, c, pen)) {
        const std::string glyph = glyphOf(p.target[static_cast<std::size_t>((r - 1) * cols + c - 1)]);
        edge(placeOf(r, c + 1), static_cast<int>(glyph.size()), [=] { return glyph; });
    }
}

// Dial's algorithm: every step costs 1 to 10 bytes.
Paths shortestPaths(const Problem& p, int source, int pen, bool keepSteps)
{
    Paths paths;
    paths.dist.assign(places, infinite);
    paths.via.assign(places, -1);
    if (keepSteps)
        paths.step.assign(places, std::string());
    std::vector<std::vector<int>> buckets(64);
    auto relax = [&](int to, int cost, int from, const std::string& bytes) {
        if (cost >= paths.dist[static_cast<std::size_t>(to)])
            return;
        paths.dist[static_cast<std::size_t>(to)] = cost;
        paths.via[static_cast<std::size_t>(to)] = from;
        if (keepSteps)
            paths.step[static_cast<std::size_t>(to)] = bytes;
        if (static_cast<std::size_t>(cost) >= buckets.size())
            buckets.resize(static_cast<std::size_t>(cost) * 2);
        buckets[static_cast<std::size_t>(cost)].push_back(to);
    };
    // An absolute move costs the same from anywhere.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            relax(placeOf(r, c), cupLength(r, c), -1, keepSteps ? cup(r, c) : std::string());
    if (source >= 0)
        relax(source, 0, -1, std::string());
    for (std::size_t d = 0; d < buckets.size(); ++d) {
        for (std::size_t k = 0; k < buckets[d].size(); ++k) {
            const int at = buckets[d][k];
            if (paths.dist[static_cast<std::size_t>(at)] != static_cast<int>(d))
                continue;
            forEachMove(p, at, pen, [&](int to, int cost, auto bytes) {
                relax(to, static_cast<int>(d) + cost, at, keepSteps ? bytes() : std::string());
            });
        }
    }
    return paths;
}

std::string pathBytes(const Paths& paths, int to)
{
    std::vector<std::string> steps;
    for (int at = to; at >= 0 && paths.dist[static_cast<std::size_t>(at)] > 0;
         at = paths.via[static_cast<std::size_t>(at)])
        steps.push_back(paths.step[static_cast<std::size_t>(at)]);
    std::string bytes;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        bytes += *it;
    return bytes;
}

// ---------------------------------------------------------------------------
// The cost table and the orders

// The approach to piece j from a source with a pen, and the pen it leaves
// (a blank piece from an unknown pen takes the cheapest pen to set).
struct Approach {
    int cost = infinite;
    int switchTo = -1;   // the pen number switched to, -1 none
    bool switchFirst = false;
    int penAfter = 0;
};

struct Table {
    const Problem& problem;
    std::vector<int> pens;   // pen numbers -> pen
    int n = 0;
    // dist[(source * pens + pen) * places + place]; source 0 the start,
    // 1 + 2i after piece i printed (its end), 2 + 2i after it was erased
    // (its first cell)
    std::vector<int> dist;
    // approaches[(source * n + piece) * pens + pen]: the bytes before the piece's first cell
    std::vector<Approach> approaches;
    std::vector<int> finish;   // [source * pens + pen]: to the required end place

    int penIndex(int pen) const
    {
        return static_cast<int>(std::find(pens.begin(), pens.end(), pen) - pens.begin());
    }
    int sourcePlace(int source) const
    {
        if (source == 0)
            return problem.startPlace;
        const Piece& piece = problem.pieces[static_cast<std::size_t>((source - 1) / 2)];
        return source % 2 == 1 ? placeOf(piece.row, piece.last + 1) : placeOf(piece.row, piece.first);
    }
    int distance(int source, int pen, int place) const
    {
        return dist[(static_cast<std::size_t>(source) * pens.size() + static_cast<std::size_t>(pen)) *
                        places +
                    static_cast<std::size_t>(place)];
    }
    const Approach& at(int source, int j, int pen) const;
    int cost(int source, int j, int pen) const;
    int penAfter(int source, int j, int pen) const;
};

const Approach& Table::at(int source, int j, int pen) const
{
    return approaches[(static_cast<std::size_t>(source) * static_cast<std::size_t>(n) +
                       static_cast<std::size_t>(j)) *
                          pens.size() +
                      static_cast<std::size_t>(pen)];
}
int Table::cost(int source, int j, int pen) const
{
    return at(source, j, pen).cost;
}
int Table::penAfter(int source, int j, int pen) const
{
    return at(source, j, pen).penAfter;
}

Approach bestApproach(const Table& t, int source, int j, int pen)
{
    const Piece& piece = t.problem.pieces[static_cast<std::size_t>(j)];
    const int place = placeOf(piece.row, piece.first);
    const int penValue = t.pens[static_cast<std::size_t>(pen)];
    Approach best;
    if ((piece.colour < 0 && penValue != unknownPen) || piece.colour == penValue) {
        best.cost = t.distance(source, pen, place);
        best.penAfter = pen;
        return best;
    }
    for (std::size_t to = 0; to < t.pens.size(); ++to) {
        const int colour = t.pens[to];
        if (colour == unknownPen || (piece.colour >= 0 && colour != piece.colour))
            continue;
        const int s = sgrLength(colour, penValue);
        const int before = t.distance(source, pen, place);
        const int after = t.distance(source, static_cast<int>(to), place);
        const int cost = s + std::min(before, after);
        if (cost < best.cost) {
            best.cost = cost;
            best.switchTo = static_cast<int>(to);
            best.switchFirst = after < before;
            best.penAfter = static_cast<int>(to);
        }
    }
    return best;
}

Table makeTable(const Problem& p)
{
    Table t{p, {}, static_cast<int>(p.pieces.size()), {}, {}, {}};
    t.dist.clear();
    t.pens.push_back(p.startPen);
    for (const Piece& piece : p.pieces)
        if (piece.colour >= 0 && t.penIndex(piece.colour) == static_cast<int>(t.pens.size()))
            t.pens.push_back(piece.colour);
    if (t.pens.size() == 1 && p.startPen == unknownPen)
        t.pens.push_back(7);
    const std::size_t sources = 2 * static_cast<std::size_t>(t.n) + 1;
    t.dist.assign(sources * t.pens.size() * places, infinite);
    for (std::size_t s = 0; s < sources; ++s)
        for (std::size_t pen = 0; pen < t.pens.size(); ++pen) {
            // No piece left by an erase that cannot be erased, nor with no pen.
            if (s > 0 && s % 2 == 0 && (p.pieces[(s - 2) / 2].erases.empty() || t.pens[pen] == unknownPen))
                continue;
            Paths paths = shortestPaths(p, t.sourcePlace(static_cast<int>(s)), t.pens[pen], false);
            std::copy(paths.dist.begin(), paths.dist.end(),
                      t.dist.begin() + static_cast<std::ptrdiff_t>((s * t.pens.size() + pen) * places));
        }
    t.approaches.assign(sources * static_cast<std::size_t>(t.n) * t.pens.size(), Approach{});
    for (std::size_t s = 0; s < sources; ++s)
        for (int j = 0; j < t.n; ++j)
            for (std::size_t pen = 0; pen < t.pens.size(); ++pen)
                t.approaches[(s * static_cast<std::size_t>(t.n) + static_cast<std::size_t>(j)) *
                                 t.pens.size() +
                             pen] = bestApproach(t, static_cast<int>(s), j, static_cast<int>(pen));
    t.finish.assign(sources * t.pens.size(), 0);
    if (p.endPlace)
        for (std::size_t s = 0; s < sources; ++s)
            for (std::size_t pen = 0; pen < t.pens.size(); ++pen)
                t.finish[s * t.pens.size() + pen] =
                    t.distance(static_cast<int>(s), static_cast<int>(pen), *p.endPlace);
    return t;
}

// A unit: piece j printed (u = j * unitStride) or erased in its way o
// (u = j * unitStride + 1 + o).
constexpr int unitStride = 64;

int unitPiece(int u)
{
    return u / unitStride;
}

const Piece::Erase* unitErase(const Problem& p, int u)
{
    const int o = u % unitStride;
    return o == 0 ? nullptr
                  : &p.pieces[static_cast<std::size_t>(unitPiece(u))].erases[static_cast<std::size_t>(o - 1)];
}

// The source the unit leaves the cursor at.
int unitSource(int u)
{
    return 1 + 2 * unitPiece(u) + (u % unitStride == 0 ? 0 : 1);
}

int unitBytes(const Problem& p, int u)
{
    const Piece::Erase* erase = unitErase(p, u);
    return erase ? erase->bytes : p.pieces[static_cast<std::size_t>(unitPiece(u))].bytes;
}

// The pieces a unit leaves right: its own, and those its erase reaches.
std::pair<int, int> unitCovers(const Problem& p, int u)
{
    const Piece::Erase* erase = unitErase(p, u);
    return {unitPiece(u), erase ? erase->coverEnd : unitPiece(u) + 1};
}

// Every unit of piece j: printed, and each of its erases.
std::vector<int> unitsOfPiece(const Problem& p, int j)
{
    std::vector<int> units = {j * unitStride};
    for (std::size_t o = 0; o < p.pieces[static_cast<std::size_t>(j)].erases.size(); ++o)
        units.push_back(j * unitStride + 1 + static_cast<int>(o));
    return units;
}

// The cost of a sequence of units from the start, the end place's move
// included.
int unitsCost(const Table& t, const std::vector<int>& units)
{
    int total = 0, source = 0, pen = 0;
    for (int u : units) {
        const Approach& a = t.at(source, unitPiece(u), pen);
        total += a.cost + unitBytes(t.problem, u);
        pen = a.penAfter;
        source = unitSource(u);
    }
    return total + t.finish[static_cast<std::size_t>(source) * t.pens.size() + static_cast<std::size_t>(pen)];
}

// The units of an order of pieces: a piece another one's erase has left
// right is skipped, and a blank piece is erased where that and the way to
// the next piece from its first cell cost less than printing it and the way
// on from its end.
std::vector<int> unitsOf(const Table& t, const std::vector<int>& order)
{
    const Problem& p = t.problem;
    std::vector<bool> done(static_cast<std::size_t>(t.n), false);
    std::vector<int> units;
    int source = 0, pen = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const int j = order[k];
        if (done[static_cast<std::size_t>(j)])
            continue;
        const Approach& a = t.at(source, j, pen);
        int u = j * unitStride;
        if (!p.pieces[static_cast<std::size_t>(j)].erases.empty()) {
            std::size_t next = k + 1;
            while (next < order.size() && done[static_cast<std::size_t>(order[next])])
                ++next;
            auto onward = [&](int unit) {
                int cost = unitBytes(p, unit);
                const auto [from, to] = unitCovers(p, unit);
                std::size_t after = next;
                while (after < order.size() && order[after] >= from && order[after] < to)
                    ++after;
                if (after < order.size())
                    cost += t.cost(unitSource(unit), order[after], a.penAfter);
                else
                    cost += t.finish[static_cast<std::size_t>(unitSource(unit)) * t.pens.size() +
                                     static_cast<std::size_t>(a.penAfter)];
                return cost;
            };
            for (int unit : unitsOfPiece(p, j))
                if (onward(unit) < onward(u))
                    u = unit;
        }
        const auto [from, to] = unitCovers(p, u);
        for (int c = from; c < to; ++c)
            done[static_cast<std::size_t>(c)] = true;
        units.push_back(u);
        pen = a.penAfter;
        source = unitSource(u);
    }
    return units;
}

int orderCost(const Table& t, const std::vector<int>& order)
{
    return unitsCost(t, unitsOf(t, order));
}

// Exact: the cheapest units for the pieces in `window` after the state
// (source, pen), followed by piece `next` (-1: the end); with `erases`
// every piece in each of its ways, an erase leaving the window's pieces it
// reaches done too, else printed. Returns the units and their cost up to
// and including the approach to `next`.
std::pair<std::vector<int>, int> exactWindow(const Table& t, const std::vector<int>& window, int source,
                                             int pen, int next, bool erases)
{
    const Problem& p = t.problem;
    const int w = static_cast<int>(window.size());
    const int pens = static_cast<int>(t.pens.size());
    // A state: the window's pieces done, the last one (2 k + 1 if window
    // piece k was erased, 2 k if printed: where the cursor is), the pen.
    const std::size_t states = (std::size_t{1} << w) * static_cast<std::size_t>(2 * w * pens);
    auto at = [&](int mask, int last, int q) {
        return (static_cast<std::size_t>(mask) * static_cast<std::size_t>(2 * w) +
                static_cast<std::size_t>(last)) *
                   static_cast<std::size_t>(pens) +
               static_cast<std::size_t>(q);
    };
    // Each window piece's units, with the window's pieces each leaves done.
    std::vector<std::vector<std::pair<int, int>>> ways(static_cast<std::size_t>(w));
    for (int k = 0; k < w; ++k)
        for (int u : unitsOfPiece(p, window[static_cast<std::size_t>(k)])) {
            if (!erases && u % unitStride != 0)
                continue;
            const auto [from, to] = unitCovers(p, u);
            int covered = 0;
            for (int q = 0; q < w; ++q)
                if (window[static_cast<std::size_t>(q)] >= from && window[static_cast<std::size_t>(q)] < to)
                    covered |= 1 << q;
            ways[static_cast<std::size_t>(k)].emplace_back(u, covered);
        }
    std::vector<int> best(states, infinite);
    std::vector<int> parent(states, -1);
    std::vector<int> unitAt(states, -1);   // the unit that reached the state
    auto reach = [&](int mask, int k, int fromSource, int fromPen, int base, int from) {
        for (const auto& [u, covered] : ways[static_cast<std::size_t>(k)]) {
            const Approach& a = t.at(fromSource, unitPiece(u), fromPen);
            const std::size_t v = at(mask | covered, 2 * k + (u % unitStride != 0), a.penAfter);
            const int cost = base + a.cost + unitBytes(p, u);
            if (cost < best[v]) {
                best[v] = cost;
                parent[v] = from;
                unitAt[v] = u;
            }
        }
    };
    for (int k = 0; k < w; ++k)
        reach(0, k, source, pen, 0, -1);
    for (int mask = 1; mask < (1 << w); ++mask)
        for (int last = 0; last < 2 * w; ++last) {
            if (!(mask & (1 << (last / 2))))
                continue;
            for (int q = 0; q < pens; ++q) {
                const std::size_t s = at(mask, last, q);
                if (best[s] >= infinite)
                    continue;
                const int from = 1 + 2 * window[static_cast<std::size_t>(last / 2)] + last % 2;
                for (int k = 0; k < w; ++k)
                    if (!(mask & (1 << k)))
                        reach(mask, k, from, q, best[s], static_cast<int>(s));
            }
        }
    const int full = (1 << w) - 1;
    int bestTotal = infinite;
    std::size_t end = 0;
    for (int last = 0; last < 2 * w; ++last)
        for (int q = 0; q < pens; ++q) {
            const std::size_t s = at(full, last, q);
            if (best[s] >= infinite)
                continue;
            const int from = 1 + 2 * window[static_cast<std::size_t>(last / 2)] + last % 2;
            const int tail =
                next >= 0
                    ? t.cost(from, next, q)
                    : t.finish[static_cast<std::size_t>(from) * t.pens.size() + static_cast<std::size_t>(q)];
            if (best[s] + tail < bestTotal) {
                bestTotal = best[s] + tail;
                end = s;
            }
        }
    std::vector<int> units;
    for (int s = static_cast<int>(end); s >= 0; s = parent[static_cast<std::size_t>(s)])
        units.push_back(unitAt[static_cast<std::size_t>(s)]);
    std::reverse(units.begin(), units.end());
    return {units, bestTotal};
}

// The pieces of units, in their order.
std::vector<int> piecesOf(const std::vector<int>& units)
{
    std::vector<int> order;
    for (int u : units)
        order.push_back(unitPiece(u));
    return order;
}

std::vector<int> greedyOrder(const Table& t, bool samePen)
{
    std::vector<bool> done(static_cast<std::size_t>(t.n), false);
    std::vector<int> order;
    int source = 0, pen = 0;
    for (int step = 0; step < t.n; ++step) {
        int chosen = -1, chosenCost = infinite;
        for (int j = 0; j < t.n; ++j) {
            if (done[static_cast<std::size_t>(j)])
                continue;
            int c = t.cost(source, j, pen);
            const int colour = t.problem.pieces[static_cast<std::size_t>(j)].colour;
            if (samePen && colour >= 0 && colour != t.pens[static_cast<std::size_t>(pen)])
                c += 1000;
            if (c < chosenCost) {
                chosen = j;
                chosenCost = c;
            }
        }
        done[static_cast<std::size_t>(chosen)] = true;
        order.push_back(chosen);
        pen = t.penAfter(source, chosen, pen);
        source = 2 * chosen + 1;
    }
    return order;
}

// Local search: windows reordered exactly (every piece printed; which are
// erased is settled by unitsOf), single pieces and blocks moved.
void improve(const Table& t, std::vector<int>& order, int& cost)
{
    const int n = static_cast<int>(order.size());
    constexpr int windowSize = 9;
    for (bool improved = true; improved;) {
        improved = false;
        for (int start = 0; start + 1 < n; ++start) {
            const int w = std::min(windowSize, n - start);
            int source = 0, pen = 0;
            for (int k = 0; k < start; ++k) {
                pen = t.penAfter(source, order[static_cast<std::size_t>(k)], pen);
                source = 2 * order[static_cast<std::size_t>(k)] + 1;
            }
            std::vector<int> window(order.begin() + start, order.begin() + start + w);
            const int next = start + w < n ? order[static_cast<std::size_t>(start + w)] : -1;
            const std::vector<int> better = piecesOf(exactWindow(t, window, source, pen, next, false).first);
            std::vector<int> trial = order;
            std::copy(better.begin(), better.end(), trial.begin() + start);
            const int trialCost = orderCost(t, trial);
            if (trialCost < cost) {
                order = trial;
                cost = trialCost;
                improved = true;
            }
        }
        for (int length = 1; length <= 3; ++length)
            for (int i = 0; i + length <= n; ++i)
                for (int k = 0; k + length <= n; ++k) {
                    if (k == i)
                        continue;
                    std::vector<int> trial = order;
                    std::vector<int> block(trial.begin() + i, trial.begin() + i + length);
                    trial.erase(trial.begin() + i, trial.begin() + i + length);
                    trial.insert(trial.begin() + k, block.begin(), block.end());
                    const int trialCost = orderCost(t, trial);
                    if (trialCost < cost) {
                        order = trial;
                        cost = trialCost;
                        improved = true;
                    }
                }
    }
}

struct Solution {
    int cost = infinite;
    int lowerBound = 0;
    bool exact = false;
    std::string bytes;
};

// The fewest bytes the pieces can take, each also with `entry[j]` for the
// way into piece j. Blank pieces of a row with blanks between them form a
// chain: its first piece not yet done is always entered, and then printed
// or erased, which leaves the pieces its erase reaches done, and the same
// holds for the rest.
int piecesFloor(const Problem& p, const std::vector<int>& entry)
{
    const int n = static_cast<int>(p.pieces.size());
    // floor[k]: the fewest bytes of pieces k and after in k's chain, which
    // ends where no erase of the chain reaches.
    std::vector<int> floor(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> chainEnd(static_cast<std::size_t>(n), 0);
    for (int k = n - 1; k >= 0; --k) {
        const Piece& piece = p.pieces[static_cast<std::size_t>(k)];
        int end = k + 1;
        for (const Piece::Erase& erase : piece.erases)
            end = std::max(end, erase.coverEnd);
        // Pieces after k that k's erases reach are in its chain; so are those
        // of theirs.
        for (int q = k + 1; q < end; ++q)
            end = std::max(end, chainEnd[static_cast<std::size_t>(q)]);
        chainEnd[static_cast<std::size_t>(k)] = end;
    }
    for (int k = n - 1; k >= 0; --k) {
        const Piece& piece = p.pieces[static_cast<std::size_t>(k)];
        const int end = chainEnd[static_cast<std::size_t>(k)];
        auto after = [&](int from) {
            int rest = 0;
            for (; from < end; from = chainEnd[static_cast<std::size_t>(from)])
                rest += floor[static_cast<std::size_t>(from)];
            return rest;
        };
        int least = piece.bytes + after(k + 1);
        for (const Piece::Erase& erase : piece.erases)
            least = std::min(least, erase.bytes + after(erase.coverEnd));
        floor[static_cast<std::size_t>(k)] = entry[static_cast<std::size_t>(k)] + least;
    }
    int total = 0;
    for (int k = 0; k < n; k = chainEnd[static_cast<std::size_t>(k)])
        total += floor[static_cast<std::size_t>(k)];
    return total;
}

int piecesFloor(const Problem& p)
{
    return piecesFloor(p, std::vector<int>(p.pieces.size(), 0));
}

// A bound no order can beat: every piece's fewest bytes with the cheapest
// way into it from anywhere, one colour switch per colour the pen lacks.
int lowerBound(const Table& t)
{
    const Problem& p = t.problem;
    std::vector<int> entry(static_cast<std::size_t>(t.n), infinite);
    for (int j = 0; j < t.n; ++j) {
        const Piece& piece = p.pieces[static_cast<std::size_t>(j)];
        for (int s = 0; s <= 2 * t.n; ++s) {
            if (s == 2 * j + 1 || s == 2 * j + 2)
                continue;
            // From where an erase of n cells left the cursor, with what
            // that erase cost beyond the fewest bytes its piece is counted.
            int surplus = 0;
            if (s > 0 && s % 2 == 0) {
                // A blank piece whose erases reach no other piece is counted
                // as the fewer of its glyphs and its cheapest erase.
                const int erasedAt = (s - 2) / 2;
                const Piece& erased = p.pieces[static_cast<std::size_t>(erasedAt)];
                bool alone = true;
                int cheapest = infinite;
                for (const Piece::Erase& erase : erased.erases) {
                    alone = alone && erase.coverEnd == erasedAt + 1;
                    cheapest = std::min(cheapest, erase.bytes);
                }
                if (alone)
                    surplus = std::max(0, cheapest - erased.bytes);
            }
            for (std::size_t pen = 0; pen < t.pens.size(); ++pen)
                entry[static_cast<std::size_t>(j)] =
                    std::min(entry[static_cast<std::size_t>(j)],
                             surplus + t.distance(s, static_cast<int>(pen), placeOf(piece.row, piece.first)));
        }
    }
    int bound = piecesFloor(p, entry);
    int switches = 0;
    for (std::size_t pen = 1; pen < t.pens.size(); ++pen)
        if (t.pens[pen] != p.startPen)
            ++switches;
    if (switches > 0 || (p.startPen == unknownPen && t.n > 0))
        bound += (p.startPen == unknownPen ? 10 : 5) + 5 * std::max(0, switches - 1);
    return bound;
}

std::string spell(const Table& t, const std::vector<int>& units)
{
    const Problem& p = t.problem;
    std::string out;
    int source = 0, pen = 0;
    for (int u : units) {
        const int j = unitPiece(u);
        const Approach& a = t.at(source, j, pen);
        const Piece& piece = p.pieces[static_cast<std::size_t>(j)];
        const int place = placeOf(piece.row, piece.first);
        const int movePen = a.switchTo >= 0 && a.switchFirst ? a.switchTo : pen;
        if (a.switchTo >= 0 && a.switchFirst)
            out += sgr(t.pens[static_cast<std::size_t>(a.switchTo)], t.pens[static_cast<std::size_t>(pen)]);
        out += pathBytes(
            shortestPaths(p, t.sourcePlace(source), t.pens[static_cast<std::size_t>(movePen)], true), place);
        if (a.switchTo >= 0 && !a.switchFirst)
            out += sgr(t.pens[static_cast<std::size_t>(a.switchTo)], t.pens[static_cast<std::size_t>(pen)]);
        if (const Piece::Erase* erase = unitErase(p, u))
            out += erase->toRowEnd
                       ? std::string("\x1b[K")
                       : csi(p.pieces[static_cast<std::size_t>(erase->coverEnd - 1)].last - piece.first + 1,
                             'X');
        else
            for (int c = piece.first; c <= piece.last; ++c)
                out += glyphOf(p.target[static_cast<std::size_t>((piece.row - 1) * cols + c - 1)]);
        pen = a.penAfter;
        source = unitSource(u);
    }
    if (p.endPlace)
        out += pathBytes(shortestPaths(p, t.sourcePlace(source), t.pens[static_cast<std::size_t>(pen)], true),
                         *p.endPlace);
    return out;
}

constexpr int exactLimit = 16;
constexpr std::size_t restarts = 30;

Solution solve(const Problem& p)
{
    Solution solution;
    const Table t = makeTable(p);
    solution.lowerBound = lowerBound(t);
    if (t.n == 0) {
        solution.cost = p.endPlace ? t.finish[0] : 0;
        solution.exact = true;
        solution.bytes = spell(t, {});
        return solution;
    }
    std::vector<int> all(static_cast<std::size_t>(t.n));
    std::iota(all.begin(), all.end(), 0);
    std::vector<int> bestUnits;
    int bestCost = infinite;
    if (t.n <= exactLimit) {
        auto [units, cost] = exactWindow(t, all, 0, 0, -1, true);
        bestUnits = units;
        bestCost = unitsCost(t, units);
        if (bestCost != cost)
            die("the exact order's cost does not add up");
        solution.exact = true;
    } else {
        std::vector<std::vector<int>> starts = {all, greedyOrder(t, false), greedyOrder(t, true)};
        std::mt19937 random(20240613);
        const std::size_t rounds = starts.size() + (t.n <= 30 ? 8 * restarts : restarts);
        std::vector<int> best;
        for (std::size_t round = 0; round < rounds; ++round) {
            std::vector<int> order;
            if (round < starts.size()) {
                order = starts[round];
            } else {
                // A restart: the best so far with a few pieces moved at random.
                order = best;
                const int moved = 2 + static_cast<int>(round % 5);
                for (int k = 0; k < moved; ++k) {
                    const std::size_t i = random() % order.size(), j = random() % order.size();
                    const int piece = order[i];
                    order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
                    order.insert(order.begin() + static_cast<std::ptrdiff_t>(j), piece);
                }
            }
            int cost = orderCost(t, order);
            improve(t, order, cost);
            if (cost < bestCost) {
                best = order;
                bestCost = cost;
            }
        }
        bestUnits = unitsOf(t, best);
        solution.exact = bestCost == solution.lowerBound;
    }
    solution.cost = bestCost;
    solution.bytes = spell(t, bestUnits);
    if (static_cast<int>(solution.bytes.size()) != bestCost)
        die("the spelled bytes (" + std::to_string(solution.bytes.size()) + ") differ from the cost (" +
            std::to_string(bestCost) + ")");
    return solution;
}

// ---------------------------------------------------------------------------
// One update: the problem, the erases worth trying, the check

struct Update {
    std::string name;
    std::string bytes;
};

// The cells after an erase of everything from `from` on: blank on black.
Snapshot erased(const Snapshot& before, int from)
{
    Snapshot s = before;
    for (std::size_t i = static_cast<std::size_t>(from); i < s.cells.size(); ++i)
        s.cells[i] = Shown{0, -1, 0, true};
    return s;
}

Problem makeProblem(const Snapshot& before, const Snapshot& after, bool contentsKnown, int startPlace,
                    int pen)
{
    Problem p;
    p.target = after.cells;
    p.changed.assign(p.target.size(), false);
    for (std::size_t i = 0; i < p.target.size(); ++i)
        p.changed[i] = !contentsKnown || !looksSame(before.cells[i], after.cells[i]);
    p.startPlace = startPlace;
    p.startPen = pen;
    cutPieces(p);
    return p;
}

struct Result {
    Solution solution;
    std::string prefix;   // bytes before the drawing: the cursor hidden, a pen, an erase
    std::string suffix;   // bytes after it: the pen reset, the cursor shown
};

Result solveUpdate(const Snapshot& before, const Snapshot& after, bool first, bool closing)
{
    std::string visibility;
    if (before.cursorVisible != after.cursorVisible && !closing)
        visibility = after.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    std::string suffix;
    if (closing) {
        // The terminal's own colours back, then the cursor shown: the same
        // ending every way out of the program uses.
        if (!after.penDefault || !after.cursorVisible)
            die("the closing screen leaves the pen or the cursor in another state than the oracle models");
        suffix = "\x1b[m\x1b[?25h";
    }
    // At the last column a wrap may be pending, which libvterm does not
    // report: moves from there are those valid either way.
    const int cursor = first ? -1 : placeOf(before.row, before.col == cols ? cols + 1 : before.col);
    std::optional<int> endPlace;
    if (closing)
        endPlace = placeOf(after.row, after.col);

    // Every way to try, solved cheapest bound first; a way whose bound (its
    // glyphs alone) is no better than the best found is left out.
    struct Way {
        Problem problem;
        std::string prefix;
        int bound;
    };
    std::vector<Way> ways;
    auto offer = [&](Problem problem, const std::string& prefix) {
        problem.endPlace = endPlace;
        const int bound =
            piecesFloor(problem) + static_cast<int>(visibility.size() + prefix.size() + suffix.size());
        ways.push_back(Way{std::move(problem), prefix, bound});
    };
    if (!first)
        offer(makeProblem(before, after, true, cursor, before.pen), "");
    // Erases: the whole screen with the cursor kept, or all from the top left.
    // Both paint with the pen's background, so a pen on black comes first;
    // from an unknown pen any colour of the new screen will do.
    std::vector<int> pens = {before.pen};
    if (before.pen == unknownPen || first) {
        pens.clear();
        for (const Shown& cell : after.cells)
            if (!isBlank(cell) && cell.fg >= 0 && cell.fg < 16 &&
                std::find(pens.begin(), pens.end(), cell.fg) == pens.end())
                pens.push_back(cell.fg);
        if (pens.empty())
            pens.push_back(7);
    }
    const Snapshot blank = erased(before, 0);
    for (int pen : pens) {
        const std::string setPen = first || before.pen == unknownPen ? sgr(pen, unknownPen) : "";
        // From an unknown cursor this is never shorter than the corner's way.
        if (!first)
            offer(makeProblem(blank, after, true, cursor, pen), setPen + "\x1b[2J");
        std::string toCorner = "\x1b[H";
        if (!first) {
            Problem moving = makeProblem(before, after, true, cursor, pen);
            toCorner = pathBytes(shortestPaths(moving, cursor, pen, true), placeOf(1, 1));
        }
        offer(makeProblem(blank, after, true, placeOf(1, 1), pen), setPen + toCorner + "\x1b[J");
    }
    std::sort(ways.begin(), ways.end(), [](const Way& a, const Way& b) { return a.bound < b.bound; });

    auto total = [&](const Result& r) {
        return r.solution.cost + static_cast<int>(r.prefix.size() + r.suffix.size());
    };
    auto floor = [&](const Result& r) {
        return r.solution.lowerBound + static_cast<int>(r.prefix.size() + r.suffix.size());
    };
    std::vector<Result> solved;
    std::size_t bestIndex = 0;
    int lowest = infinite;   // no way left out or solved can do better than this
    for (const Way& way : ways) {
        if (!solved.empty() && way.bound >= total(solved[bestIndex])) {
            lowest = std::min(lowest, way.bound);
            break;   // the ways are in order of their bounds
        }
        solved.push_back(Result{solve(way.problem), visibility + way.prefix, suffix});
        if (total(solved.back()) < total(solved[bestIndex]))
            bestIndex = solved.size() - 1;
    }
    Result chosen = solved[bestIndex];
    // Exact when the way chosen was solved exactly and no other way's bound
    // lies below what it found.
    bool exact = chosen.solution.exact;
    for (const Result& r : solved) {
        lowest = std::min(lowest, r.solution.exact ? total(r) : floor(r));
        if (!r.solution.exact && floor(r) < total(chosen))
            exact = false;
    }
    chosen.solution.exact = exact;
    chosen.solution.lowerBound = exact ? total(chosen) : lowest;
    return chosen;
}

// The terminal after `bytes`, compared with the one the program left: every
// cell, the cursor's visibility, and for the closing screen the cursor's
// place and the pen.
std::optional<std::string> compare(const Snapshot& want, const Snapshot& got, bool closing)
{
    for (std::size_t i = 0; i < want.cells.size(); ++i)
        if (!looksSame(want.cells[i], got.cells[i]))
            return "cell " + std::to_string(i / cols + 1) + "," + std::to_string(i % cols + 1);
    if (want.cursorVisible != got.cursorVisible)
        return std::string("cursor visibility");
    if (closing && (want.row != got.row || want.col != got.col || got.penDefault != want.penDefault))
        return std::string("cursor place or pen at the end");
    return std::nullopt;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        die("usage: korvid-bench-oracle LOG SOLUTIONS");
    std::ifstream log(argv[1]);
    std::ofstream solutions(argv[2]);
    std::vector<Update> updates;
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        std::string name, count, text;
        std::getline(fields, name, '\t');
        std::getline(fields, count, '\t');
        std::getline(fields, text);
        Update u{name, unescape(text)};
        if (u.bytes.size() != static_cast<std::size_t>(std::stoul(count)))
            die("the log's count for " + name + " does not match its bytes");
        updates.push_back(u);
    }
    std::string sent;   // the program's bytes up to the update in hand
    for (std::size_t k = 0; k < updates.size(); ++k) {
        const Update& u = updates[k];
        const bool first = k == 0;
        const bool closing = u.name == "closing-screen";
        Terminal program;
        program.feed(sent);
        const Snapshot before = program.snapshot();
        program.feed(u.bytes);
        const Snapshot after = program.snapshot();

        const Result result = solveUpdate(before, after, first, closing);
        const std::string bytes = result.prefix + result.solution.bytes + result.suffix;

        // The check: the oracle's bytes from the same state. For the first
        // draw the state is a screen full of other text in other colours
        // and attributes, with the cursor somewhere else.
        Terminal check;
        if (first)
            check.feed("\x1b[1;4;35;42mjunk\x1b[12;30Hmore junk\x1b[7m   \x1b[25;70Hend\x1b[9;9H");
        else
            check.feed(sent);
        check.feed(bytes);
        const auto difference = compare(after, check.snapshot(), closing);

        const double ratio = static_cast<double>(u.bytes.size()) / static_cast<double>(bytes.size());
        std::printf("%s korvid=%zu minimum=%zu exact=%s lower_bound=%d ratio=%.3f verified=%s\n",
                    u.name.c_str(), u.bytes.size(), bytes.size(), result.solution.exact ? "yes" : "no",
                    result.solution.lowerBound, ratio,
                    difference ? ("no(" + *difference + ")").c_str() : "yes");
        std::fflush(stdout);
        solutions << u.name << '\t' << bytes.size() << '\t' << escaped(bytes) << '\n';
        sent += u.bytes;
    }
    return 0;
}
