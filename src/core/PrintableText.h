// Text from outside (a path, a folder's name, a name read from an archive,
// the system's words for an error) on its way to a terminal or a line of
// standard error, and the one UTF-8 decoder that every reader of such text
// uses (the keys typed, these names, a fault's reason on the screen). A control
// byte in it would act on the terminal instead of showing: ESC [ ? 25 l in
// a folder's name hides the cursor after the program ends, ESC ( 0 turns
// letters into line drawing. Every such text goes out in its printable form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// The text with every byte that could act on a terminal written as \xNN
// (two capital hex digits): the C0 controls 0x00 to 0x1F, DEL 0x7F, and
// the C1 controls; a line end as \n. With utf8 (the locale's character set is UTF-8) a
// well-formed UTF-8 character stays as it is unless it is a C1 control
// (U+0080 to U+009F), and each byte of a sequence that is not well-formed
// UTF-8 (a stray or missing continuation byte, an over-long form, a
// surrogate, past U+10FFFF) is escaped on its own. Without utf8 every byte
// from 0x80 up is escaped, so the output is printable ASCII, which no
// 8-bit terminal takes as a C1 control. A backslash stays as it is (paths
// on Windows hold them), so the form is not meant to be read back; it is
// its own printable form: applied twice, it gives what it gave once.
std::string printableName(std::string_view text, bool utf8);

// The same, line by line: each '\n' stays a line end, everything between
// is taken as printableName() takes it.
std::string printableLines(std::string_view text, bool utf8);
