// Code page 437, the program's only character set: every text byte is shown
// as its glyph, and every typed character is turned back into its byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// One UTF-8 character at the start of some bytes, as every reader of text
// from outside takes it: the keys typed, the names shown, the reasons
// printed. Well-formed as Unicode defines it: the shortest form, no
// surrogate, nothing past U+10FFFF.
struct Utf8Char {
    enum class Kind : std::uint8_t {
        Whole,     // `codePoint`, in its `length` bytes
        Cut,       // the bytes end inside it: its first `length` bytes, well-formed so far
        Invalid,   // the first byte starts none (a stray continuation byte, an over-long form ...)
    };
    Kind kind = Kind::Invalid;
    char32_t codePoint = 0;
    std::size_t length = 1;
};
// The character at the start of `bytes`, which holds at least one byte.
Utf8Char firstUtf8Char(std::span<const std::uint8_t> bytes);
inline Utf8Char utf8CharAt(std::string_view text, std::size_t at)
{
    return firstUtf8Char({reinterpret_cast<const std::uint8_t*>(text.data()) + at, text.size() - at});
}

// The code page 437 byte 0x80 to 0xFF whose glyph is the code point, for
// typed characters. Code points below 0x80 are themselves. Nothing for a
// character code page 437 cannot type.
std::optional<std::uint8_t> byteForCodePoint(char32_t codePoint);

// a to z become A to Z; bytes 0x80 and above follow the code page 850
// small-to-capital pairs; every other byte stays.
std::string upperCase(std::string_view text);

}   // namespace Console
