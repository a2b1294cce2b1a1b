// korvid-menu-picture OUT.svg: the picture of the menu in the README,
// drawn from the real program's screen. It makes a demo game folder with
// korvid-make-demo, runs korvid there on a pseudo-terminal of 80 x 25, reads
// the screen back through libvterm as the end-to-end tests do, leaves with
// Esc, and writes the 80 x 25 cells as an SVG: each glyph at its cell, in
// its colour of the VGA text palette on black. The same build always draws
// the same bytes, so a changed screen shows as a changed picture.
#include "TerminalHarness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int cellWidth = 9;   // the VGA text font's 9 x 16 cell
constexpr int cellHeight = 16;
// A monospace font advances 0.6 em: 15 px gives the 9-pixel cell.
constexpr int fontSize = 15;
constexpr int baseline = 12;   // from the top of a cell

// The colours as the DOS screen showed them, by ANSI number (the terminal's
// order: red, green, blue in bits 0 to 2, bright in bit 3).
const char* const vgaPalette[16] = {"#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa",
                                    "#00aaaa", "#aaaaaa", "#555555", "#ff5555", "#55ff55", "#ffff55",
                                    "#5555ff", "#ff55ff", "#55ffff", "#ffffff"};

// A cell's colour: the palette's, or the terminal's default (light grey on
// black), for a colour the palette does not hold too.
const char* colourOf(int colour, bool foreground)
{
    if (colour >= 0 && colour < 16)
        return vgaPalette[colour];
    return foreground ? vgaPalette[7] : vgaPalette[0];
}

bool isBlank(const e2e::Cell& cell)
{
    return cell.codePoint == U' ' || cell.codePoint == 0;
}

// The colour a cell's glyph is drawn in.
std::string inkOf(const e2e::Cell& cell)
{
    return colourOf(cell.reverse ? cell.bg : cell.fg, !cell.reverse);
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void appendEscaped(std::string& out, char32_t codePoint)
{
    switch (codePoint) {
    case U'&': out += "&amp;"; break;
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    default: appendUtf8(out, codePoint);
    }
}

// The screen as SVG: a black ground, a rectangle for each cell of another
// background, and per row one text element for each run of cells in one
// colour, every glyph placed at its own cell's column, so that no font's
// width can move a column.
std::string svgOf(const e2e::TerminalRun& run)
{
    const int width = run.cols * cellWidth;
    const int height = run.rows * cellHeight;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
                      " " + std::to_string(height) + "\">\n";
    svg += "<title>The Korvid menu on an 80 x 25 terminal</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
    svg += "<g font-family=\"DejaVu Sans Mono, Consolas, Menlo, monospace\" font-size=\"" +
           std::to_string(fontSize) + "\" xml:space=\"preserve\">\n";
    for (int row = 1; row <= run.rows; ++row) {
        const int top = (row - 1) * cellHeight;
        for (int col = 1; col <= run.cols; ++col) {
            const e2e::Cell cell = e2e::cellAt(run, row, col);
            const char* ground = colourOf(cell.reverse ? cell.fg : cell.bg, cell.reverse);
            if (std::string(ground) != vgaPalette[0])
                svg += "<rect x=\"" + std::to_string((col - 1) * cellWidth) + "\" y=\"" +
                       std::to_string(top) + "\" width=\"" + std::to_string(cellWidth) + "\" height=\"" +
                       std::to_string(cellHeight) + "\" fill=\"" + ground + "\"/>\n";
        }
        // A run of one colour ends at a blank: each word starts at its own
        // cell, so a viewer that takes only a run's first x (and the font's
        // own advance after it) still puts every word in its column.
        int col = 1;
        while (col <= run.cols) {
            const e2e::Cell first = e2e::cellAt(run, row, col);
            if (isBlank(first)) {
                ++col;
                continue;
            }
            const std::string ink = inkOf(first);
            std::string xs;
            std::string glyphs;
            for (; col <= run.cols; ++col) {
                const e2e::Cell cell = e2e::cellAt(run, row, col);
                if (isBlank(cell) || inkOf(cell) != ink)
                    break;
                if (!xs.empty())
                    xs += ' ';
                xs += std::to_string((col - 1) * cellWidth);
                appendEscaped(glyphs, cell.codePoint);
            }
            svg += "<text x=\"";
            svg += xs;
            svg += "\" y=\"" + std::to_string(top + baseline) + "\" fill=\"";
            svg += ink;
            svg += "\">";
            svg += glyphs;
            svg += "</text>\n";
        }
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

int fail(const std::string& what)
{
    std::cerr << "korvid-menu-picture: " << what << "\n";
    return 1;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: korvid-menu-picture OUT.svg");
    const std::filesystem::path out = argv[1];

    char folderName[] = "/tmp/korvid-menu-picture-XXXXXX";
    if (!mkdtemp(folderName))
        return fail("cannot make a temporary folder");
    const std::filesystem::path folder = folderName;
    const std::filesystem::path demo = folder / "demo";
    const auto draw = [&]() -> int {
        e2e::LaunchOptions make;
        make.argv = {KORVID_MAKE_DEMO, demo.string()};
        auto maker = e2e::startInTerminal(make);
        if (maker->pid < 0 || e2e::waitForExit(*maker) != 0)
            return fail("korvid-make-demo failed:\n" + (maker->pid < 0 ? std::string() : maker->output));

        e2e::LaunchOptions options;
        options.argv = {KORVID_BINARY};
        options.workDir = demo;
        options.rows = 25;
        options.cols = 80;
        auto run = e2e::startInTerminal(options);
        if (run->pid < 0)
            return fail("cannot start korvid");
        if (!e2e::waitForText(*run, "S to save and quit"))
            return fail("the menu did not show:\n" + e2e::screenDump(*run));
        // Whatever else the frame holds arrives with it; a short quiet
        // spell makes sure nothing is still on its way.
        e2e::pump(*run, e2e::milliseconds{300});
        const std::string svg = svgOf(*run);
        e2e::sendKeys(*run, "\x1b");
        if (e2e::waitForExit(*run) != 0)
            return fail("korvid did not end at Esc:\n" + e2e::screenDump(*run));
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file << svg;
        file.close();
        return file ? 0 : fail("cannot write " + out.string());
    };
    const int status = draw();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
