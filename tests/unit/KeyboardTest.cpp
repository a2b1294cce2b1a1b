// The keyboard layer over a pipe: polling never waits, sequences split
// across reads still decode whole, a lone Esc settles after the idle delay,
// and end of input is reported instead of an endless run of empty polls.
#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include "console/Console.h"
#include "console/TerminalIo.h"
#include "platform/posix/PosixTerminal.h"

#include "KeyText.h"

namespace {

struct PipeKeyboard {
    int fds[2] = {-1, -1};
    Console::Terminal term;

    PipeKeyboard()
    {
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        term.device = Platform::deviceOn(fds[0], -1);
        term.decoder.lineFeedIsEnter = true;   // as the console sets it for a pipe
    }
    ~PipeKeyboard()
    {
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    PipeKeyboard(const PipeKeyboard&) = delete;
    PipeKeyboard& operator=(const PipeKeyboard&) = delete;

    void type(std::string_view bytes)
    {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void endInput()
    {
        close(fds[1]);
        fds[1] = -1;
    }
};

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const Console::Key up = Console::Keys::up;
const Console::Key down = Console::Keys::down;

constexpr Console::Key letter(char c)
{
    return Console::byteKey(static_cast<std::uint8_t>(c));
}

}   // namespace

TEST(Keyboard, PollReturnsAtOnceWhenNoKeyWaits)
{
    PipeKeyboard keyboard;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::Keys::none);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Keyboard, KeysComeOnceEachInTheOrderTyped)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b[Bs\x1bOA");
    EXPECT_EQ(Console::pollKey(keyboard.term), down);
    EXPECT_EQ(Console::pollKey(keyboard.term), letter('s'));
    EXPECT_EQ(Console::pollKey(keyboard.term), up);
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::Keys::none);
}

TEST(Keyboard, SequenceSplitAcrossReadsDecodesWhole)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b[");
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::Keys::none) << "an incomplete sequence is no key yet";
    keyboard.type("D");
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::extendedKey(Console::Scan::Left));
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::Keys::none)
        << "no letter D may leak from the sequence";
}

TEST(Keyboard, LoneEscapeSettlesAfterTheIdleDelay)
{
    PipeKeyboard keyboard;
    const Clock::time_point typed = Clock::now();
    keyboard.type("\x1b");
    EXPECT_EQ(Console::pollKey(keyboard.term, typed), Console::Keys::none);
    EXPECT_EQ(Console::pollKey(keyboard.term, typed + keyboard.term.escapeDelay - 1ms), Console::Keys::none)
        << "settled before its delay";
    EXPECT_EQ(Console::pollKey(keyboard.term, typed + keyboard.term.escapeDelay), Console::Keys::esc);
}

TEST(Keyboard, WaitReturnsTheEscapeKeyWithoutMoreInput)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b");
    Console::Input input = Console::waitInput(keyboard.term);
    EXPECT_EQ(input.event, Console::InputEvent::KeyPressed);
    EXPECT_EQ(input.key, Console::Keys::esc);
}

TEST(Keyboard, LineFeedFromAPipeIsEnterOnce)
{
    PipeKeyboard keyboard;
    keyboard.type("a\nb\r\nc");
    keyboard.endInput();
    std::vector<Console::Key> keys;
    for (;;) {
        Console::Input input = Console::waitInput(keyboard.term);
        if (input.event == Console::InputEvent::EndOfInput)
            break;
        keys.push_back(input.key);
    }
    EXPECT_EQ(keys, (std::vector<Console::Key>{letter('a'), Console::Keys::enter, letter('b'),
                                               Console::Keys::enter, letter('c')}));
}

TEST(Keyboard, EndOfInputIsReportedEveryTimeWithoutWaiting)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b[");   // cut off by the end: the Esc key, the '[' never typed
    keyboard.endInput();
    const Console::Input cutOff = Console::waitInput(keyboard.term);
    EXPECT_EQ(cutOff.event, Console::InputEvent::KeyPressed);
    EXPECT_EQ(cutOff.key, Console::Keys::esc);
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Console::waitInput(keyboard.term).event, Console::InputEvent::EndOfInput);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::Keys::none);
    EXPECT_TRUE(keyboard.term.inputEnded);
}

// A program slowed down (a loaded machine, a tracer) reads long after the
// bytes came: an Esc at the end of one read is no lone Esc while the rest
// of its sequence is queued behind it, however long ago that read was.
TEST(Keyboard, EscapeAtTheEndOfAReadWaitsForBytesAlreadyQueued)
{
    PipeKeyboard keyboard;
    const std::size_t readSize = 4096;
    keyboard.type(std::string(readSize - 1, 'x') + "\x1b[A" + "y");
    for (std::size_t i = 0; i + 1 < readSize; ++i)
        ASSERT_EQ(Console::waitInput(keyboard.term).key, letter('x'));
    ASSERT_FALSE(keyboard.term.pending.empty()) << "the Esc should be the last byte of the first read";
    // Asked only long after the delay, as a slowed program would.
    EXPECT_EQ(Console::pollKey(keyboard.term, Clock::now() + keyboard.term.escapeDelay + 20ms), up);
    EXPECT_EQ(Console::waitInput(keyboard.term).key, letter('y'));
}

// The delay is counted from the Esc's arrival, not from the last read: a
// sequence trickling in byte by byte is settled as its Esc's delay ends.
TEST(Keyboard, CutOffSequenceSettlesOnTheDelaySinceItsEsc)
{
    PipeKeyboard keyboard;
    const Clock::time_point esc = Clock::now();
    const Clock::duration half = keyboard.term.escapeDelay / 2 + 10ms;
    keyboard.type("\x1b[");
    EXPECT_FALSE(Console::inputWaiting(keyboard.term, esc));
    keyboard.type("1");
    EXPECT_FALSE(Console::inputWaiting(keyboard.term, esc + half))
        << "read at once: no delay has passed since the Esc";
    // The Esc came a whole delay ago, the last byte only half of one: the
    // cut-off sequence settles, as the Esc key.
    EXPECT_EQ(Console::pollKey(keyboard.term, esc + 2 * half), Console::Keys::esc);
    EXPECT_TRUE(keyboard.term.pending.empty()) << "the cut-off sequence should have settled whole";
    keyboard.type("\r");
    EXPECT_EQ(Console::pollKey(keyboard.term, esc + 2 * half), Console::Keys::enter);
}

// After a lone Esc was given, the rest of a sequence that a slow link
// delivered late is dropped, not typed; after another delay it is typing.
TEST(Keyboard, LateRestOfASequenceIsDroppedWithinTheDelay)
{
    PipeKeyboard keyboard;
    const Clock::duration delay = keyboard.term.escapeDelay;
    const Clock::time_point first = Clock::now();
    keyboard.type("\x1b");
    EXPECT_EQ(Console::pollKey(keyboard.term, first), Console::Keys::none);
    EXPECT_EQ(Console::pollKey(keyboard.term, first + delay), Console::Keys::esc);
    keyboard.type("[Ax");
    EXPECT_EQ(Console::pollKey(keyboard.term, first + 2 * delay), letter('x'))
        << "a whole delay late, still its tail";

    const Clock::time_point second = first + 10 * delay;
    keyboard.type("\x1b");
    EXPECT_EQ(Console::pollKey(keyboard.term, second), Console::Keys::none);
    EXPECT_EQ(Console::pollKey(keyboard.term, second + delay), Console::Keys::esc);
    keyboard.type("[A");
    EXPECT_EQ(Console::pollKey(keyboard.term, second + 2 * delay + 1ms), letter('['));
    EXPECT_EQ(Console::pollKey(keyboard.term, second + 2 * delay + 1ms), letter('A'));
}

// What the loops ask before they present a frame.
TEST(Keyboard, InputWaitingSaysWhetherAWaitWouldReturnAtOnce)
{
    PipeKeyboard keyboard;
    EXPECT_FALSE(Console::inputWaiting(keyboard.term)) << "nothing typed";
    keyboard.type("\x1b[B");
    EXPECT_TRUE(Console::inputWaiting(keyboard.term)) << "a key readable but not yet read";
    EXPECT_TRUE(Console::inputWaiting(keyboard.term)) << "asking again keeps the key";
    keyboard.type("s");
    EXPECT_EQ(Console::waitInput(keyboard.term).key, down);
    EXPECT_EQ(Console::pollKey(keyboard.term), letter('s'));
    keyboard.type("\x1b[");
    EXPECT_FALSE(Console::inputWaiting(keyboard.term)) << "half a sequence is no key";
    keyboard.type("A");
    EXPECT_TRUE(Console::inputWaiting(keyboard.term));
    EXPECT_EQ(Console::waitInput(keyboard.term).key, up);
    keyboard.endInput();
    EXPECT_TRUE(Console::inputWaiting(keyboard.term)) << "the end of input comes at once";
    EXPECT_EQ(Console::waitInput(keyboard.term).event, Console::InputEvent::EndOfInput);
}

TEST(Keyboard, EscapeDelaySetting)
{
    using std::chrono::milliseconds;
    const struct {
        const char* setting;
        milliseconds delay;
    } cases[] = {
        {nullptr, Console::defaultEscapeDelay},
        {"", Console::defaultEscapeDelay},
        {"250", milliseconds(250)},
        {"0", milliseconds(0)},
        {"10000", milliseconds(10000)},
        {"10001", Console::defaultEscapeDelay},
        {"99999999999999999999", Console::defaultEscapeDelay},
        {"-5", Console::defaultEscapeDelay},
        {"100ms", Console::defaultEscapeDelay},
        {" 100", Console::defaultEscapeDelay},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Console::escapeDelayFrom(c.setting).count(), c.delay.count())
            << (c.setting ? c.setting : "(unset)");
}

// What a key from a terminal tells of how it came, for the menu's guard.
// An Esc and "OSs" typed after it make F4, then s; read late, the bytes
// after the Esc arrive more than the delay after it, before it settled:
// the s is still soon after F4, whose sequence ended with it.
TEST(Keyboard, KeysFromATerminalTellHowTheyCame)
{
    PipeKeyboard keyboard;
    keyboard.term.inputIsTerminal = true;
    const Clock::duration delay = keyboard.term.escapeDelay;
    auto next = [&](Clock::time_point now) {
        EXPECT_TRUE(Console::inputWaiting(keyboard.term, now));
        return Console::waitInput(keyboard.term);
    };
    const Clock::time_point esc = Clock::now();
    keyboard.type("\x1b");
    EXPECT_FALSE(Console::inputWaiting(keyboard.term, esc));
    keyboard.type("OSs");
    const Clock::time_point late = esc + delay + 50ms;
    const Console::Input f4 = next(late);
    EXPECT_EQ(f4.key, Console::extendedKey(Console::Scan::F1 + 3));
    EXPECT_TRUE(f4.arrival.sequence);
    EXPECT_FALSE(f4.arrival.soon) << "the first key follows nothing";
    const Console::Input s = next(late);
    EXPECT_EQ(s.key, letter('s'));
    EXPECT_FALSE(s.arrival.sequence);
    EXPECT_TRUE(s.arrival.soon);

    keyboard.type("d");
    const Console::Input d = next(late + delay);
    EXPECT_FALSE(d.arrival.soon) << "a whole delay after the s";

    // A mouse report counts for the key after it.
    keyboard.type("\x1b[M SSx");
    const Console::Input x = next(late + 3 * delay);
    EXPECT_EQ(x.key, letter('x'));
    EXPECT_TRUE(x.arrival.afterDroppedSequence);
    EXPECT_TRUE(x.arrival.soon);
    keyboard.type("y");
    EXPECT_FALSE(next(late + 3 * delay).arrival.afterDroppedSequence);
}

// From a pipe no key carries a fact: scripted keys are never guarded.
TEST(Keyboard, KeysFromAPipeTellNothing)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1bOSs\x1b[M SSx");
    for (Console::Key expected : {Console::extendedKey(Console::Scan::F1 + 3), letter('s'), letter('x')}) {
        const Console::Input input = Console::waitInput(keyboard.term);
        EXPECT_EQ(input.key, expected);
        EXPECT_FALSE(input.arrival.sequence || input.arrival.soon || input.arrival.afterDroppedSequence);
    }
}
