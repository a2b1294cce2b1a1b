// Bytes and keys spelled out for a test's failure message: printable
// ASCII as itself, every other byte as <XX>, an extended key as <00><XX>.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "terminal/pure/KeyDecoder.h"

inline std::string visible(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x21 && b <= 0x7E) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        }
    }
    return out;
}

inline std::string visible(Console::Key key)
{
    if (key == Console::Keys::none)
        return "no key";
    std::string bytes;
    if (key.extended)
        bytes += '\0';
    bytes += static_cast<char>(key.code);
    return visible(bytes);
}

inline std::string visible(const std::optional<Console::Key>& key)
{
    return key ? visible(*key) : "nothing";
}

namespace Console {
// GoogleTest prints a key in a failed comparison through this.
inline void PrintTo(Key key, std::ostream* os)
{
    *os << visible(key);
}
}   // namespace Console
