// Text from outside (a path, a folder's name, a name read from an archive,
// the system's words for an error) on its way to a terminal. A control
// byte in it would act on the terminal instead of showing: ESC [ ? 25 l in
// a folder's name hides the cursor after the program ends, ESC ( 0 turns
// letters into line drawing. Every such text goes out in its printable form.
#pragma once

#include <string>
#include <string_view>

namespace Console {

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

}   // namespace Console
