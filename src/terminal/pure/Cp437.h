// Code page 437, the program's only character set: every text byte is shown
// as its glyph, and every typed character is turned back into its byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/PrintableText.h"

namespace Console {

// The Unicode code point of the glyph code page 437 draws for the byte,
// the one table every screen draws from: a terminal is sent its UTF-8 form,
// a console cell takes it as UTF-16 (the code page has nothing beyond the
// Basic Multilingual Plane, so that is one code unit).
char32_t glyphCodePoint(std::uint8_t byte);

// The UTF-8 encoding of the glyph code page 437 draws for the byte. Every
// byte has one, 0x00 to 0x1F and 0x7F included, so no text byte can reach
// the terminal as a control code. 0x00 and 0xFF are drawn as blanks.
std::string_view glyphUtf8(std::uint8_t byte);

// A printable ASCII character that looks like the glyph, for terminals
// whose locale is not UTF-8 (0x1A '>', 0xFE '*', box lines '-', '|', '+').
char glyphAscii(std::uint8_t byte);

// What a screen can draw one cell wide: the glyphs, or only their ASCII
// look-alikes (glyphAscii).
enum class GlyphSet { Glyphs, Ascii };

// The set for a Windows console whose output code page is codePage. The
// East Asian code pages (932 Japanese, 936 and 950 Chinese, 949 Korean) make
// the console draw the glyphs of ambiguous width, the menu's arrow and
// square among them, two cells wide, which shifts every column after them:
// there the look-alikes. Every other code page draws the glyphs.
GlyphSet consoleGlyphSet(unsigned codePage);

// The code page 437 byte 0x80 to 0xFF whose glyph is the code point, for
// typed characters. Code points below 0x80 are themselves. Nothing for a
// character code page 437 cannot type.
std::optional<std::uint8_t> byteForCodePoint(char32_t codePoint);

// a to z become A to Z; bytes 0x80 and above follow the code page 850
// small-to-capital pairs; every other byte stays.
std::string upperCase(std::string_view text);

// The reason as the fatal stop shows it on the screen, below the report:
// code page 437 text (a character it cannot show, or a byte that is not
// UTF-8, becomes '?'), broken at spaces into rows of at most `columns`. It
// is wrapped, not cut, since what to do comes at its end and a path is of
// use only whole; a word longer than a row goes on across rows.
std::vector<std::string> reasonRows(std::string_view reason, int columns);

}   // namespace Console
