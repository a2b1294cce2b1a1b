// The keyboard layer over a pipe: polling never waits, sequences split
// across reads still decode whole, a lone Esc settles after the idle delay,
// and end of input is reported instead of an endless run of empty polls.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "console/Console.h"

namespace {

struct PipeKeyboard {
    int fds[2] = {-1, -1};
    Console::Terminal term;

    PipeKeyboard()
    {
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        term.inFd = fds[0];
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

    void type(std::string_view bytes) { ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void endInput()
    {
        close(fds[1]);
        fds[1] = -1;
    }
};

const Console::Key up = Console::extendedKey(Console::Scan::Up);
const Console::Key down = Console::extendedKey(Console::Scan::Down);

}  // namespace

TEST(Keyboard, PollReturnsAtOnceWhenNoKeyWaits)
{
    PipeKeyboard keyboard;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Console::pollKey(keyboard.term), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Keyboard, KeysComeOnceEachInTheOrderTyped)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b[Bs\x1bOA");
    EXPECT_EQ(Console::pollKey(keyboard.term), down);
    EXPECT_EQ(Console::pollKey(keyboard.term), "s");
    EXPECT_EQ(Console::pollKey(keyboard.term), up);
    EXPECT_EQ(Console::pollKey(keyboard.term), "");
}

TEST(Keyboard, SequenceSplitAcrossReadsDecodesWhole)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b[");
    EXPECT_EQ(Console::pollKey(keyboard.term), "") << "an incomplete sequence is no key yet";
    keyboard.type("D");
    EXPECT_EQ(Console::pollKey(keyboard.term), Console::extendedKey(Console::Scan::Left));
    EXPECT_EQ(Console::pollKey(keyboard.term), "") << "no letter D may leak from the sequence";
}

TEST(Keyboard, LoneEscapeSettlesAfterTheIdleDelay)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b");
    EXPECT_EQ(Console::pollKey(keyboard.term), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(Console::pollKey(keyboard.term), "\x1b");
}

TEST(Keyboard, WaitReturnsTheEscapeKeyWithoutMoreInput)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b");
    Console::Input input = Console::waitInput(keyboard.term);
    EXPECT_EQ(input.event, Console::InputEvent::KeyPressed);
    EXPECT_EQ(input.key, "\x1b");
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
    EXPECT_EQ(keys, (std::vector<Console::Key>{"a", "\r", "b", "\r", "c"}));
}

TEST(Keyboard, EndOfInputIsReportedEveryTimeWithoutWaiting)
{
    PipeKeyboard keyboard;
    keyboard.type("\x1b[");   // cut off by the end: dropped, never typed
    keyboard.endInput();
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Console::waitInput(keyboard.term).event, Console::InputEvent::EndOfInput);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(Console::pollKey(keyboard.term), "");
    EXPECT_TRUE(keyboard.term.inputEnded);
}
