#include "app/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "app/ProgramFlow.h"
#include "console/Console.h"
#include "core/ScreenGrid.h"
#include "platform/PlatformText.h"
#include "platform/Terminal.h"

#ifndef KORVID_VERSION
#error "KORVID_VERSION must name the program's version"
#endif

namespace {

// The help. Each @NAME@ is a platform's word (platform/PlatformText.h),
// filled in by usageText().
constexpr std::string_view usage = R"(Usage: korvid [--list | --undo | --help | --version]

Chooses which options the game's cheat menu offers, within its room of 141
bytes, and writes the choice into the cheat-menu script of the archive
@ARCHIVE@ in place. Run it from the game's directory, the one
with U8.EXE; the folder and file names match in any letter case.

  (none)         open the menu editor
  --list         print the option names the menu holds now and the bytes
                 they use; opens the archive read-only and changes nothing
  --undo         put back the menu from before the last save (once per
                 save, up to the last 20)
  @HELP@show this text
  -V, --version  show the program's version

Keys in the menu: Up and Down move, Enter selects or unselects, C clears
all, D the default options, N the new options, S saves and quits, Esc
quits without saving@SUSPEND@.

Keep a copy before saving: @COPY@ @ARCHIVE@ EUSECODE.FLX.orig
The manual: @MANUAL@.
)";

// The text with every @NAME@ replaced by its word.
std::string fillIn(std::string_view text, std::span<const std::pair<std::string_view, std::string>> words)
{
    std::string filled(text);
    for (const auto& [name, word] : words)
        for (std::size_t at = filled.find(name); at != std::string::npos;
             at = filled.find(name, at + word.size()))
            filled.replace(at, name.size(), word);
    return filled;
}

// The lines as plain text, each with its line end; empty lines left out.
std::string asText(std::span<const std::string_view> lines)
{
    std::string text;
    for (std::string_view line : lines) {
        if (line.empty())
            continue;
        text += line;
        text += '\n';
    }
    return text;
}

// An argument as the refusal shows it: control bytes written as \xNN, so a
// stray escape sequence typed on the command line cannot act on the terminal.
std::string shownArgument(std::string_view argument)
{
    std::string shown;
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string glyphs(std::string_view cp437, bool utf8)
{
    std::string shown;
    for (char c : cp437)
        shown += Console::glyphBytes(static_cast<std::uint8_t>(c), utf8);
    return shown;
}

// Writes the answer; a standard output that is gone is said on standard
// error, as far as that still goes.
int answer(std::string_view out, std::string_view err, int status)
{
    std::string error;
    if (!err.empty())
        Platform::writeStandard(Platform::StandardStream::Errors, err, error);
    if (!out.empty() && !Platform::writeStandard(Platform::StandardStream::Output, out, error)) {
        std::string lost = "korvid: cannot write to standard output: ";
        lost += error;
        lost += '\n';
        Platform::writeStandard(Platform::StandardStream::Errors, lost, error);
        return CommandStatus::outputLost;
    }
    return status;
}

}   // namespace

CommandRequest parseCommandLine(std::span<const std::string_view> arguments)
{
    CommandRequest request;
    for (std::string_view argument : arguments) {
        const std::string_view helpSwitch = Platform::platformWords().helpSwitch;
        if (argument == "--help" || argument == "-h" || (!helpSwitch.empty() && argument == helpSwitch))
            return {CommandAction::Help, {}};
        if (argument == "--version" || argument == "-V")
            return {CommandAction::Version, {}};
        if (argument == "--list") {
            request.action = CommandAction::List;
            continue;
        }
        if (argument == "--undo") {
            request.action = CommandAction::Undo;
            continue;
        }
        return {CommandAction::Refuse, std::string(argument)};
    }
    return request;
}

std::string usageText()
{
    const Platform::PlatformWords& words = Platform::platformWords();
    std::string help = "-h, --help";
    if (!words.helpSwitch.empty())
        help += ", " + std::string(words.helpSwitch);
    // The column of the options' texts.
    help.resize(std::max<std::size_t>(help.size() + 1, 15), ' ');
    const std::pair<std::string_view, std::string> fills[] = {
        {"@ARCHIVE@", std::string(words.archivePath)},
        {"@HELP@", help},
        {"@SUSPEND@", words.suspendKey.empty() ? std::string() : ", " + std::string(words.suspendKey)},
        {"@COPY@", std::string(words.copyCommand)},
        {"@MANUAL@", std::string(words.manual)},
    };
    return fillIn(usage, fills);
}

std::string versionText()
{
    return "korvid " KORVID_VERSION "\n";
}

std::string refusalText(std::string_view argument)
{
    return "korvid: unknown argument '" + shownArgument(argument) + "'; see korvid --help\n";
}

ListingReport describeReadBack(const MenuReadBack& readBack, bool utf8)
{
    ListingReport report;
    switch (readBack.outcome) {
    case ReadBackOutcome::Missing: report.out = asText(missingArchiveLines); return report;
    case ReadBackOutcome::Invalid: report.out = std::string(resultReadError) + "\n"; return report;
    case ReadBackOutcome::Fatal:
        // As a run's fatal stop writes it: a line end, then the report. Piece
        // by piece: g++ 12 at -O3 warns falsely of overlap in a "\n" + ... chain.
        report.out = '\n';
        report.out += fatalReport(readBack.fault.value_or(Fault{}));
        report.out += '\n';
        report.status = 255;
        return report;
    case ReadBackOutcome::Read: break;
    }

    // The warning without its question: a listing changes nothing, so
    // there is nothing to ask.
    if (!isExpectedRelease(readBack.target))
        report.err = asText(unexpectedReleaseWarning);
    const OptionBlockReading reading = readOptionBlock(readBack.menuBytes);
    const std::int64_t script = readBack.target.scriptOffset;
    if (reading.fault != BlockFault::None) {
        const std::int64_t at = MenuScript::blockOffset + static_cast<std::int64_t>(reading.stopOffset);
        report.err += "korvid: the cheat-menu option block is not well-formed string records: " +
                      std::string(describeBlockFault(reading.fault)) + ", at byte " + std::to_string(at) +
                      " of the script (file offset " + std::to_string(script + at) + ")\n";
        report.status = CommandStatus::menuUnreadable;
        return report;
    }
    for (const std::string& name : reading.names)
        report.out += glyphs(name, utf8) + "\n";
    report.out += std::to_string(reading.bytesUsed) + " of " + std::to_string(optionBudget) + " bytes used\n";
    if (!reading.countAgrees) {
        report.err += "korvid: the string count byte (byte " + std::to_string(MenuScript::countOffset) +
                      " of the script, file offset " + std::to_string(script + MenuScript::countOffset) +
                      ") is " + std::to_string(reading.countByte) + ", but the block holds " +
                      std::to_string(reading.names.size() + 1) + " strings (the names and \"Done\")\n";
        report.status = CommandStatus::menuUnreadable;
    }
    return report;
}

namespace {

// The option names a save range holds, one a line, indented.
std::string menuNames(const SaveRangeBytes& range, bool utf8)
{
    std::array<std::uint8_t, menuBytesSize> bytes{};
    std::copy(range.begin(), range.end(), bytes.begin());
    const OptionBlockReading reading = readOptionBlock(bytes);
    if (reading.fault != BlockFault::None)
        return "  (not a well-formed option block: " + std::string(describeBlockFault(reading.fault)) + ")\n";
    if (reading.names.empty())
        return "  (no options)\n";
    std::string text;
    for (const std::string& name : reading.names)
        text += "  " + glyphs(name, utf8) + "\n";
    return text;
}

std::string noteLine(const std::string& note)
{
    return note.empty() ? std::string{} : "korvid: " + note + "\n";
}

}   // namespace

ListingReport describeUndo(const UndoReport& report, bool utf8)
{
    ListingReport out;
    out.err = noteLine(report.settled.note);
    switch (report.outcome) {
    case UndoOutcome::Undone:
        out.out = "The menu held:\n" + menuNames(report.menuBefore, utf8) + "It holds now:\n" +
                  menuNames(report.menuAfter, utf8);
        out.out += report.savesLeft == 0 ? "No earlier save to undo.\n"
                                         : std::to_string(report.savesLeft) +
                                               (report.savesLeft == 1 ? " earlier save" : " earlier saves") +
                                               " can be undone in turn with korvid --undo.\n";
        return out;
    case UndoOutcome::NothingToUndo:
        out.err += "korvid: there is no save to undo\n";
        out.status = CommandStatus::notUndone;
        return out;
    case UndoOutcome::Refused:
        out.err += "korvid: cannot undo the last save: " + report.reason + "\n";
        out.status = CommandStatus::notUndone;
        return out;
    case UndoOutcome::Failed:
        out.err += "korvid: cannot undo the last save: " + report.reason + "\n";
        out.status = CommandStatus::undoFailed;
        return out;
    case UndoOutcome::Missing:
        out.out = asText(missingArchiveLines);
        out.status = CommandStatus::notUndone;
        return out;
    }
    return out;
}

std::optional<int> runCommandLine(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandRequest request = parseCommandLine(arguments);
    switch (request.action) {
    case CommandAction::Run: return std::nullopt;
    case CommandAction::Help: return answer(usageText(), {}, 0);
    case CommandAction::Version: return answer(versionText(), {}, 0);
    case CommandAction::Refuse: return answer({}, refusalText(request.argument), CommandStatus::usage);
    case CommandAction::List: {
        // A listing writes nothing: a save cut off waits for the next run.
        const std::string waiting = noteLine(settleInterruptedSave(".", true).note);
        const ListingReport report = describeReadBack(readMenuBack(), Platform::localeShowsUtf8());
        return answer(report.out, waiting + report.err, report.status);
    }
    case CommandAction::Undo: {
        const ListingReport report = describeUndo(undoLastSave("."), Platform::localeShowsUtf8());
        return answer(report.out, report.err, report.status);
    }
    }
    return std::nullopt;
}
