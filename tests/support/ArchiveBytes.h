// The bytes of a synthetic archive's fields and of the option block, for
// the synthetic archives of the tests, the fuzz seeds and the demo maker.
// Header-only over the core, so that the seeds and the demo maker take it
// without the rest of the test support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/OptionBlock.h"
#include "core/OptionTable.h"

// Writes the `width` low bytes of value at `at`, least significant first;
// the bytes that fall outside the buffer are left out, so that a file cut
// short keeps what lies inside it. Bytes is any buffer of byte-sized
// elements (a vector of bytes, a string).
template <typename Bytes>
void putLittleEndian(Bytes& bytes, std::int64_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        const auto pos = static_cast<std::size_t>(at + i);
        if (pos < bytes.size())
            bytes[pos] = static_cast<typename Bytes::value_type>(value >> (8 * i) & 0xFF);
    }
}

// Appends one string record as the option block holds it: the record mark,
// the length, a zero, the text and its closing zero.
inline void appendRecord(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.push_back(0x0D);
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(0x00);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
}

// The option block a save of the selection writes, as a byte vector.
inline std::vector<std::uint8_t> blockOf(const MenuSelection& selection)
{
    const auto block = buildOptionBlock(selection, optionTable);
    return {block.begin(), block.end()};
}
