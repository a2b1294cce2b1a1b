// The character set of a POSIX locale read off its name, for a program that
// has no locale database to ask (the fully static Linux build): the
// environment names the locale, and the name carries its character set.
#pragma once

#include <string_view>

namespace Console {

// The locale that sets the character set: LC_ALL, else LC_CTYPE, else
// LANG, the first one set and not empty; "" (the C locale) when none is.
std::string_view localeInEffect(std::string_view lcAll, std::string_view lcCtype, std::string_view lang);

// True when the locale name's character set, after its dot and before any
// "@modifier", is UTF-8 in any of the spellings the C library accepts ("UTF-8", "utf8",
// "UTF8"). A name without one ("C", "POSIX", "en_US") is not UTF-8.
bool localeNameIsUtf8(std::string_view name);

}   // namespace Console
