// The keyboard: bytes in, keys out, the waits for them, and the suspend
// key; the line input over it is in LineInput.cpp.
#include <algorithm>
#include <optional>
#include <utility>

#include "terminal/console/TerminalIo.h"

namespace Console {

namespace {

using Clock = std::chrono::steady_clock;

// How long after the escape delay the way out still drops the rest of a
// split sequence, as a share of the delay (a twentieth: 5 ms by default).
constexpr int leaveTailShare = 20;

// Takes the first n pending bytes off (frontArrival() trims their arrivals).
void consumePending(Terminal& term, std::size_t n)
{
    n = std::min(n, term.pending.size());
    term.pending.erase(term.pending.begin(), term.pending.begin() + static_cast<std::ptrdiff_t>(n));
}

// When the first pending byte arrived. Arrivals of bytes no longer pending
// (decoded, or discarded as type-ahead by a stop) are trimmed from the front.
Clock::time_point frontArrival(Terminal& term)
{
    std::size_t covered = 0;
    for (const ReadArrival& arrival : term.arrivals)
        covered += arrival.bytes;
    std::size_t gone = covered > term.pending.size() ? covered - term.pending.size() : 0;
    auto first = term.arrivals.begin();
    while (first != term.arrivals.end() && gone >= first->bytes)
        gone -= (first++)->bytes;
    if (first != term.arrivals.end())
        first->bytes -= gone;
    term.arrivals.erase(term.arrivals.begin(), first);
    return term.arrivals.empty() ? Clock::time_point{} : term.arrivals.front().at;
}

// When the pending byte at `index` arrived; frontArrival() has trimmed the
// arrivals to the pending bytes.
Clock::time_point arrivalOf(const Terminal& term, std::size_t index)
{
    for (const ReadArrival& arrival : term.arrivals) {
        if (index < arrival.bytes)
            return arrival.at;
        index -= arrival.bytes;
    }
    return term.arrivals.empty() ? Clock::time_point{} : term.arrivals.back().at;
}

// Idle may settle the pending bytes: nothing more can come, or nothing is
// queued and the delay has passed since the first of them arrived. (The
// time since the last read says nothing: a slowed program reads late.)
bool settles(Terminal& term, Clock::time_point now)
{
    return term.inputEnded || now - frontArrival(term) >= term.escapeDelay;
}

// Files what one read brought, as arrived at `now`. True when bytes or keys
// came or the input ended.
bool takeRead(Terminal& term, Console::InputRead got, Clock::time_point now)
{
    const bool came = !got.bytes.empty() || !got.keys.empty() || got.ended;
    if (!got.bytes.empty()) {
        // A tail later than the delay after its head was settled is typing.
        if (!term.decoder.settledHead.empty() && now - term.settledAt > term.escapeDelay)
            term.decoder.settledHead.clear();
        frontArrival(term);   // keeps the arrivals in step with the pending bytes
        term.pending.insert(term.pending.end(), got.bytes.begin(), got.bytes.end());
        term.arrivals.push_back({got.bytes.size(), now});
    }
    for (Key& key : got.keys)
        term.keysRead.push_back(key);
    // A closed pipe, a hung-up terminal or a read error: no key will come.
    if (got.ended)
        term.inputEnded = true;
    return came;
}

// When the bytes of a decoded key or a dropped sequence arrived: its first
// and its last. A sequence an Esc and text typed after it made can span
// reads; the key typed after it is measured from its end.
struct Span {
    Clock::time_point first;
    Clock::time_point last;
};

// A key decoded from a terminal's bytes, with the facts of how it came
// (KeyArrival).
Input keyInput(Terminal& term, const DecodeResult& result, Span came)
{
    Input input{InputEvent::KeyPressed, result.key, {}};
    if (!term.inputIsTerminal)
        return input;
    input.arrival.sequence = result.sequence;
    input.arrival.afterDroppedSequence = std::exchange(term.droppedSequence, false);
    input.arrival.soon = term.lastArrival && came.first - *term.lastArrival < term.escapeDelay;
    term.lastArrival = came.last;
    return input;
}

// A sequence dropped from a terminal's bytes counts for the key after it.
void noteDropped(Terminal& term, const DecodeResult& result, Span came)
{
    if (!term.inputIsTerminal || !result.sequence)
        return;
    term.droppedSequence = true;
    term.lastArrival = came.last;
}

// The next key from the bytes read so far and those readable without
// waiting. Nothing when a wait is needed.
std::optional<Input> decodePending(Terminal& term, Clock::time_point now)
{
    for (;;) {
        // A console that reports whole keys needs no decoding.
        if (!term.keysRead.empty()) {
            Input input{InputEvent::KeyPressed, term.keysRead.front(), {}};
            term.keysRead.pop_front();
            return input;
        }
        DecodeResult result = decodeKey(term.decoder, term.pending, false);
        if (result.status == DecodeStatus::NeedMore) {
            // The rest may be queued already, however long ago the last read was.
            if (!term.inputEnded && takeRead(term, Console::readInput(*term.device, 0), now))
                continue;
            if (term.pending.empty() || !settles(term, now))
                return std::nullopt;
            term.settledArrival = frontArrival(term);
            result = decodeKey(term.decoder, term.pending, true);
            term.settledAt = now;
        }
        const Span came{frontArrival(term), arrivalOf(term, result.consumed - 1)};
        consumePending(term, result.consumed);
        if (result.status == DecodeStatus::Decoded)
            return keyInput(term, result, came);
        noteDropped(term, result, came);
    }
}

// Milliseconds until the pending bytes settle, or -1 when the wait may last
// until the next byte.
int settleTimeout(Terminal& term, Clock::time_point now)
{
    if (term.pending.empty())
        return -1;
    auto left = frontArrival(term) + term.escapeDelay - now;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

// Milliseconds until the pending bytes settle or a change of size is due,
// whichever comes first; -1 when neither is waited for.
int waitTimeout(Terminal& term, Clock::time_point now)
{
    const int settle = settleTimeout(term, now);
    if (!term.resizeDue)
        return settle;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*term.resizeDue - now).count();
    const int due = static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    return settle < 0 ? due : std::min(settle, due);
}

// A change of size or a resume reported: the size read for its frame, and
// no change left waiting, as the whole screen is drawn for the size read.
Input sizeEvent(Terminal& term, InputEvent event)
{
    term.resizeDue.reset();
    refreshSize(term);
    return {event, {}, {}};
}

}   // namespace

std::chrono::milliseconds escapeDelayFrom(const char* setting)
{
    if (setting == nullptr || *setting == '\0')
        return defaultEscapeDelay;
    long long ms = 0;
    for (const char* c = setting; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return defaultEscapeDelay;
        ms = ms * 10 + (*c - '0');
        if (ms > 10000)
            return defaultEscapeDelay;
    }
    return std::chrono::milliseconds(ms);
}

bool readKeyboard(Terminal& term, int timeoutMs)
{
    if (term.inputEnded) {
        // Only a wake (a resize, a resume) or the timeout ends this wait.
        if (timeoutMs != 0)
            Console::readInput(*term.device, timeoutMs);
        return false;
    }
    Console::InputRead got = Console::readInput(*term.device, timeoutMs);
    return takeRead(term, std::move(got), Clock::now());
}

bool dropEscapeTail(Terminal& term)
{
    // Only a lone Esc that idle settled can still have a tail on its way,
    // and only a terminal's keys come over a link that slow.
    if (!term.inputIsTerminal || term.inputEnded || term.decoder.settledHead.empty())
        return false;
    // The escape delay has passed once already: the rest of a split sequence
    // comes right after it or hardly ever. In the shell, a rest later than
    // this wait is visible text at the prompt ("[A"), never a command: no
    // sequence's rest holds a line end. The window is counted from the Esc's
    // own arrival and runs while the closing screen drains, so that a
    // prompt program adds only a twentieth of the delay to every Esc.
    const auto until = term.settledArrival + term.escapeDelay + term.escapeDelay / leaveTailShare;
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        readKeyboard(term, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    // What came meanwhile, a tail or a key typed after leaving (it would
    // have gone to the shell, and is as lost here), and whatever the
    // terminal holds still, goes.
    term.pending.clear();
    term.keysRead.clear();
    Console::discardTypeAhead(*term.device);
    return true;
}

bool inputWaiting(Terminal& term, std::chrono::steady_clock::time_point now)
{
    if (!term.keyAhead)
        term.keyAhead = decodePending(term, now);
    return term.keyAhead || term.inputEnded;
}

Input waitInput(Terminal& term)
{
    for (;;) {
        // The events first: a key that came after a change of size is
        // applied to the screen drawn for it. A console without a device
        // has none.
        const Console::TerminalEvents signals =
            term.device ? Console::takeEvents(*term.device) : Console::TerminalEvents{};
        const Clock::time_point now = Clock::now();
        if (signals.resumed)
            return sizeEvent(term, InputEvent::Resumed);
        if (signals.resized)
            term.resizeDue = now + resizeQuiet;
        if (!term.keyAhead)
            term.keyAhead = decodePending(term, now);
        // The key stays ahead until the screen is drawn for the new size.
        if (term.keyAhead && term.resizeDue)
            return sizeEvent(term, InputEvent::Resized);
        if (term.keyAhead) {
            Input input = *term.keyAhead;
            term.keyAhead.reset();
            return input;
        }
        if (term.resizeDue && now >= *term.resizeDue)
            return sizeEvent(term, InputEvent::Resized);
        if (term.inputEnded && term.pending.empty() && term.keysRead.empty())
            return {InputEvent::EndOfInput, {}, {}};
        readKeyboard(term, waitTimeout(term, now));
    }
}

bool isSuspendKey(const Terminal& term, const Key& key)
{
    // Only where the terminal itself would have stopped the program.
    return key == Keys::ctrlZ && term.suspendKeyStops;
}

void suspend(Terminal& term)
{
    // The stop leaves what was drawn standing, with the cursor below it.
    present(term);
    Console::suspendProcess(*term.device);
}

}   // namespace Console
