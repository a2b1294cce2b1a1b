// The escape sequences terminals send for keys and for mouse reports: how
// far a run of bytes from ESC is one of them, and the key it stands for.
// The decoder (KeyDecoder.cpp) makes keys, the Esc key and typed text of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Console {

// What the bytes from ESC on make so far.
enum class SequenceShape {
    Prefix,   // every byte can still continue a sequence a key or a mouse report sends
    Whole,    // the first `length` bytes are one: a key's (`scan`), or a mouse report's (no `scan`)
    Broken,   // a byte continues none of them: the ESC before it came alone
};

struct SequenceScan {
    SequenceShape shape = SequenceShape::Prefix;
    std::size_t length = 0;
    std::optional<std::uint8_t> scan;
};

// How far `bytes`, which start with ESC and '[' or 'O', are a sequence a
// key or a mouse report sends. Only the rows of the table (in the modified
// forms lookUpSequence takes), the Linux console's F1 to F5 and the mouse
// reports go on: a byte that continues none of them shows that the ESC was
// typed alone, before text.
SequenceScan scanSequence(std::span<const std::uint8_t> bytes);

}   // namespace Console
