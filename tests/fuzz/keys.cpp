// Fuzzes the key decoder over byte streams of any content, fed the way the
// console feeds it: bytes are appended as they arrive, decoded until the
// decoder needs more, and idle is given only once the stream has ended.
//
// Input: byte 0 chooses the decoder's set-up (bit 0 UTF-8, bit 1 LF is
// Enter), bytes 1 to 4 seed the random split points, the rest is the stream.
// The stream is decoded whole, one byte at a time, and in random chunks;
// all three must give the same keys, since a pause between two reads is
// never idle. A fourth pass goes idle after some chunks and lets the wait
// for a settled sequence's tail lapse after some, as pauses do; its keys
// may differ, but every step must keep the decoder's contract.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/KeyDecoder.h"

namespace {

using Console::DecodeStatus;
using Console::Key;
using Console::KeyDecoder;

void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "keys fuzz: %s\n", what);
    std::abort();
}

std::string hex(const std::vector<Key>& keys)
{
    std::string out;
    char digits[4];
    for (const Key& key : keys) {
        out += '[';
        if (key.extended)
            out += "00";
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(key.code));
        out += digits;
        out += ']';
    }
    return out;
}

void requireKeyShape(const KeyDecoder& decoder, const Key& key)
{
    require(key != Console::Keys::none, "a key decoded as no key");
    if (decoder.lineFeedIsEnter)
        require(key != Console::byteKey(0x0A), "LF from a pipe was not turned into Enter");
}

// Decodes what is pending until the decoder needs more; keys go to `keys`.
void drain(KeyDecoder& decoder, std::vector<std::uint8_t>& pending, bool idle, std::vector<Key>& keys)
{
    const std::size_t bound = pending.size() + 1;
    for (std::size_t steps = 0;; ++steps) {
        require(steps <= bound, "decoding does not come to an end");
        Console::DecodeResult result = Console::decodeKey(decoder, pending, idle);
        require(result.consumed <= pending.size(), "consumed more bytes than are pending");
        if (result.status == DecodeStatus::NeedMore) {
            require(result.consumed == 0, "NeedMore consumed bytes");
            // Idle means nothing more will come: whatever is pending must be
            // settled, or the console would wait for ever.
            require(!idle || pending.empty(), "NeedMore although the input is idle");
            return;
        }
        require(result.consumed > 0, "a key or a drop consumed nothing");
        // Only idle settles the start of a sequence as the Esc key: an Esc
        // decoded before more bytes is alone, so no text after it is lost.
        require(idle || result.key != Console::Keys::esc || result.consumed == 1,
                "an Esc took the bytes after it along");
        if (result.status == DecodeStatus::Decoded) {
            requireKeyShape(decoder, result.key);
            keys.push_back(result.key);
        } else {
            require(result.key == Console::Keys::none, "a drop carries a key");
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(result.consumed));
    }
}

// The keys of the stream when it arrives in chunks of the given sizes.
template <typename NextChunk>
std::vector<Key> decodeStream(KeyDecoder decoder, std::span<const std::uint8_t> stream, NextChunk nextChunk)
{
    std::vector<Key> keys;
    std::vector<std::uint8_t> pending;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min(nextChunk(), stream.size() - at);
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        drain(decoder, pending, false, keys);
    }
    drain(decoder, pending, true, keys);
    return keys;
}

// Chunk sizes of 1 to `largest` bytes from a seeded linear congruential
// generator: cheap, so that fuzzing time goes to the decoder.
struct RandomChunks {
    std::uint32_t state;
    std::uint32_t largest;
    std::size_t operator()()
    {
        state = state * 1664525u + 1013904223u;
        return 1 + (state >> 16) % largest;
    }
};

// The stream in random chunks with pauses: after a chunk the input may go
// idle, and the next chunk may come too late to be the tail of what idle
// settled.
std::vector<Key> decodeWithPauses(KeyDecoder decoder, std::span<const std::uint8_t> stream,
                                  std::uint32_t seed)
{
    RandomChunks chunks{seed, 8};
    std::vector<Key> keys;
    std::vector<std::uint8_t> pending;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min(chunks(), stream.size() - at);
        const std::uint32_t dice = chunks.state >> 8;
        if (dice % 5 == 0)
            decoder.settledHead.clear();
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        drain(decoder, pending, dice % 3 == 0, keys);
    }
    drain(decoder, pending, true, keys);
    return keys;
}

void requireSameKeys(const std::vector<Key>& whole, const std::vector<Key>& split, const char* how)
{
    if (whole == split)
        return;
    std::fprintf(stderr, "keys fuzz: whole stream %s\n", hex(whole).c_str());
    std::fprintf(stderr, "keys fuzz: split %s %s\n", how, hex(split).c_str());
    require(false, "a split stream decodes to other keys than the whole stream");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    KeyDecoder initial;
    initial.utf8 = (data[0] & 1) != 0;
    initial.lineFeedIsEnter = (data[0] & 2) != 0;
    const std::uint32_t seed = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8 |
                               std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 24;
    const std::span<const std::uint8_t> stream(data + 5, size - 5);

    const std::vector<Key> whole = decodeStream(initial, stream, [&] { return stream.size(); });
    const std::vector<Key> bytewise = decodeStream(initial, stream, [] { return std::size_t{1}; });
    requireSameKeys(whole, bytewise, "byte by byte");

    // Mostly short chunks, so that splits land inside sequences.
    const std::vector<Key> chunked = decodeStream(initial, stream, RandomChunks{seed, 1 + (seed >> 28)});
    requireSameKeys(whole, chunked, "in random chunks");

    decodeWithPauses(initial, stream, seed);
    return 0;
}
