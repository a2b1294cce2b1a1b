#include "platform/windows/CommandLineText.h"

#include <optional>

namespace Platform {

namespace {

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// One argument as the C runtime's rules read it, from its first character
// to the blank or the end after it; and, when its last quote is one of the
// text after an odd run of backslashes, inside quotes, before a blank or
// the end, the shorter reading that ends there.
struct ArgumentReading {
    std::wstring text;
    std::size_t end = 0;
    struct Shorter {
        std::wstring text;
        std::size_t end = 0;
    };
    std::optional<Shorter> endedAtBackslash;
};

ArgumentReading readArgument(std::wstring_view line, std::size_t at)
{
    ArgumentReading reading;
    std::wstring& text = reading.text;
    bool quoted = false;
    while (at < line.size() && (quoted || !isBlank(line[at]))) {
        if (line[at] == L'\\') {
            std::size_t after = at;
            while (after < line.size() && line[after] == L'\\')
                ++after;
            const std::size_t run = after - at;
            if (after == line.size() || line[after] != L'"') {
                text.append(run, L'\\');
                at = after;
                continue;
            }
            const bool beforeBlank = after + 1 == line.size() || isBlank(line[after + 1]);
            reading.endedAtBackslash.reset();
            if (run % 2 == 1 && quoted && beforeBlank)
                reading.endedAtBackslash =
                    ArgumentReading::Shorter{text + std::wstring(run, L'\\'), after + 1};
            text.append(run / 2, L'\\');
            if (run % 2 == 0) {
                at = after;   // the quote acts, as the next character
                continue;
            }
            text += L'"';
            at = after + 1;
            continue;
        }
        if (line[at] == L'"') {
            reading.endedAtBackslash.reset();
            if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                text += L'"';
                at += 2;
                continue;
            }
            quoted = !quoted;
            ++at;
            continue;
        }
        text += line[at++];
    }
    reading.end = at;
    return reading;
}

// Where the program's name ends: at the first blank outside quotes.
std::size_t afterProgramName(std::wstring_view line)
{
    bool quoted = false;
    std::size_t at = 0;
    for (; at < line.size() && (quoted || !isBlank(line[at])); ++at)
        if (line[at] == L'"')
            quoted = !quoted;
    return at;
}

}   // namespace

std::vector<std::wstring> splitCommandLine(std::wstring_view line, const NamesEntry& namesEntry)
{
    std::vector<std::wstring> arguments;
    std::size_t at = afterProgramName(line);
    for (;;) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at == line.size())
            return arguments;
        ArgumentReading reading = readArgument(line, at);
        if (reading.endedAtBackslash && !namesEntry(reading.text)) {
            arguments.push_back(std::move(reading.endedAtBackslash->text));
            at = reading.endedAtBackslash->end;
        } else {
            arguments.push_back(std::move(reading.text));
            at = reading.end;
        }
    }
}

}   // namespace Platform
