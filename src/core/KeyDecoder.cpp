#include "core/KeyDecoder.h"

#include <optional>
#include <vector>

#include "core/Cp437.h"
#include "core/KeySequences.h"

namespace Console {

namespace {

constexpr std::uint8_t escByte = 0x1B;

DecodeResult decoded(Key key, std::size_t consumed, bool sequence = false)
{
    return {DecodeStatus::Decoded, key, consumed, sequence};
}

DecodeResult dropped(std::size_t consumed, bool sequence = false)
{
    return {DecodeStatus::Drop, {}, consumed, sequence};
}

DecodeResult needMore()
{
    return {DecodeStatus::NeedMore, {}, 0, false};
}

// Idle has come while all of `pending` is an Esc or the start of a
// sequence: nothing will complete it, so it is the Esc key, which may have
// been typed with text after it. Kept for a tail that may still come.
DecodeResult settleAsEsc(KeyDecoder& decoder, std::span<const std::uint8_t> pending)
{
    decoder.settledHead.assign(pending.begin(), pending.end());
    return decoded(Keys::esc, pending.size());
}

// `pending` starts with ESC and '[' or 'O'.
DecodeResult decodeSequence(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    const SequenceScan scan = scanSequence(pending);
    switch (scan.shape) {
    case SequenceShape::Prefix: return idle ? settleAsEsc(decoder, pending) : needMore();
    // The Esc was typed with text after it ("[ -f x ]" begins ESC [ SP): it
    // is the Esc key, and the text is decoded as typed from its first byte.
    case SequenceShape::Broken: return decoded(Keys::esc, 1);
    case SequenceShape::Whole: break;
    }
    if (!scan.scan)
        return dropped(scan.length, true);
    return decoded(extendedKey(*scan.scan), scan.length, true);
}

// One UTF-8 character: its code page 437 byte, or dropped whole when code
// page 437 lacks it. An invalid lead or continuation byte drops only the
// lead, so that the byte after it is decoded again.
DecodeResult decodeUtf8(std::span<const std::uint8_t> pending, bool idle)
{
    const std::uint8_t lead = pending[0];
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The range of the second byte, narrowed where a lead byte would
    // otherwise allow an overlong form, a surrogate or a code point past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return dropped(1);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == pending.size())
            return idle ? dropped(i) : needMore();
        const std::uint8_t b = pending[i];
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return dropped(1);
        codePoint = (codePoint << 6) | (b & 0x3Fu);
    }
    std::optional<std::uint8_t> byte = byteForCodePoint(codePoint);
    if (!byte)
        return dropped(length);
    return decoded(byteKey(*byte), length);
}

// `pending` starts with ESC.
DecodeResult decodeEscape(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    if (pending.size() == 1)
        return idle ? settleAsEsc(decoder, pending) : needMore();
    const std::uint8_t next = pending[1];
    if (next == '[' || next == 'O')
        return decodeSequence(decoder, pending, idle);
    // Nothing else continues a sequence a key sends. The Esc is the Esc key,
    // and what follows it is the next key: no Alt chord means anything here,
    // and swallowing one would let the keys typed right after an Esc (a
    // shell command typed on, or tmux sending Esc and a letter together) act
    // on a menu the user has already left.
    return decoded(Keys::esc, 1);
}

// The rest of the sequence idle settled, when `pending` continues it: dropped
// as its tail. Nothing when `pending` starts something else, which also ends
// the wait for the tail.
std::optional<DecodeResult> dropSettledTail(KeyDecoder& decoder, std::span<const std::uint8_t> pending,
                                            bool idle)
{
    std::string head;
    head.swap(decoder.settledHead);
    // After a lone Esc only an introducer continues a sequence: anything
    // else is the next key.
    if (head.size() == 1 && pending[0] != '[' && pending[0] != 'O')
        return std::nullopt;
    std::vector<std::uint8_t> joined(head.begin(), head.end());
    joined.insert(joined.end(), pending.begin(), pending.end());
    KeyDecoder scratch = decoder;
    DecodeResult whole = decodeEscape(scratch, joined, idle);
    if (whole.status == DecodeStatus::NeedMore) {
        decoder.settledHead = std::move(head);
        return needMore();
    }
    // The head and `pending` make no sequence (ESC [ then Enter): `pending`
    // is new.
    if (whole.consumed <= head.size())
        return std::nullopt;
    decoder = std::move(scratch);
    return dropped(whole.consumed - head.size(), true);
}

DecodeResult decodeFirst(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    if (!decoder.settledHead.empty() && !pending.empty()) {
        if (std::optional<DecodeResult> tail = dropSettledTail(decoder, pending, idle))
            return *tail;
    }
    if (pending.empty())
        return needMore();

    const std::uint8_t b = pending[0];
    if (b == escByte)
        return decodeEscape(decoder, pending, idle);
    if (b == 0x7F || b == 0x08)
        return decoded(Keys::backspace, 1);   // terminals send either for Backspace
    if (b == 0x0A && decoder.lineFeedIsEnter) {
        // A CR LF pair from a pipe is one line end.
        if (decoder.afterCarriageReturn)
            return dropped(1);
        return decoded(Keys::enter, 1);
    }
    if (b == 0x00)
        return decoded(Keys::ctrlAt, 1);   // Ctrl-Space, as DOS reports Ctrl-@
    if (b >= 0x80 && decoder.utf8)
        return decodeUtf8(pending, idle);
    return decoded(byteKey(b), 1);
}

}   // namespace

DecodeResult decodeKey(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    DecodeResult result = decodeFirst(decoder, pending, idle);
    if (result.status != DecodeStatus::NeedMore)
        decoder.afterCarriageReturn = result.status == DecodeStatus::Decoded && pending[0] == 0x0D;
    return result;
}

}   // namespace Console
