// Fuzzes the line input's editor and the parser of the finished line.
//
// The input is read twice: as one line for the parser, and as a stream of
// keys for the editor, where a 0x00 byte takes the byte after it as an
// extended key's scan code and every other byte is a key of its own. Each
// line the editor finishes (Enter) is parsed too, and editing starts afresh
// after Enter and after a break.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/pure/LineEditor.h"

namespace {

using Console::Key;
using Console::LineEditor;
using Console::LineFeedResult;
using Console::LineStatus;

void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "line fuzz: %s\n", what);
    std::abort();
}

void checkAnswer(std::string_view line)
{
    const Console::Answer answer = Console::parseAnswer(line);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        require(answer.valid && answer.value.empty(), "an empty or blank line is not the empty answer");
        return;
    }
    const std::string_view rest = line.substr(start);
    if (!answer.valid) {
        require(answer.value.empty(), "a refused line carries a value");
        return;
    }
    if (rest.front() == '"') {
        // The text up to the next quote, as typed.
        require(answer.value.find('"') == std::string::npos, "a quoted value holds a quote");
        require(rest.substr(1, answer.value.size()) == answer.value,
                "a quoted value is not the text after the quote");
        return;
    }
    require(answer.value.find(',') == std::string::npos, "an unquoted value holds a comma");
    require(answer.value.empty() || (answer.value.front() != ' ' && answer.value.back() != ' '),
            "an unquoted value keeps leading or trailing blanks");
    const std::size_t last = rest.find_last_not_of(' ');
    require(answer.value == rest.substr(0, last + 1),
            "an unquoted value is not the line without its outer blanks");
}

bool isTypedByte(const Key& key)
{
    return !key.extended && key.code >= 0x20 && key.code != 0x7F;
}

void checkKey(const LineEditor& before, const LineEditor& after, const Key& key, const LineFeedResult& result)
{
    require(after.text.size() <= Console::maxLineLength, "the line grew past 255 characters");
    require(after.cursor <= after.text.size(), "the cursor left the text");

    if (key == Console::Keys::enter)
        require(result.status == LineStatus::Done && !result.beep, "Enter does not end the line");
    else if (key == Console::Keys::ctrlC || key == Console::Keys::ctrlBreak)
        require(result.status == LineStatus::Break, "Ctrl-C or Ctrl-Break does not break");
    else
        require(result.status == LineStatus::Editing, "a key other than Enter or a break ended the line");

    if (key == Console::Keys::esc)
        require(after.text.empty() && after.cursor == 0, "Esc leaves text behind");

    if (isTypedByte(key)) {
        if (result.beep) {
            require(after.text == before.text && after.cursor == before.cursor,
                    "a refused character changed the line");
            require(before.text.size() == Console::maxLineLength, "a character was refused below the limit");
        } else {
            require(after.cursor == before.cursor + 1 &&
                        static_cast<std::uint8_t>(after.text[before.cursor]) == key.code,
                    "a typed character is not under the cursor's old place");
            const bool grows = before.insertMode || before.cursor == before.text.size();
            require(after.text.size() == before.text.size() + (grows ? 1 : 0),
                    "typing changed the length wrongly");
        }
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkAnswer(std::string_view(reinterpret_cast<const char*>(data), size));

    LineEditor line;
    for (std::size_t i = 0; i < size; ++i) {
        Key key = Console::byteKey(data[i]);
        if (data[i] == 0x00) {
            if (i + 1 == size)
                break;
            key = Console::extendedKey(data[++i]);
        }
        const LineEditor before = line;
        const LineFeedResult result = Console::feedLineKey(line, key);
        checkKey(before, line, key, result);
        if (result.status == LineStatus::Done)
            checkAnswer(line.text);
        if (result.status != LineStatus::Editing)
            line = LineEditor{};
    }
    checkAnswer(line.text);
    return 0;
}
