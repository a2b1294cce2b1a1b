#include "app/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "app/ProgramFlow.h"
#include "archive/SystemWords.h"
#include "platform/ArchiveFile.h"
#include "terminal/Console.h"

#ifndef KORVID_VERSION
#error "KORVID_VERSION must name the program's version"
#endif

namespace {

// The help. Each @NAME@ is a platform's word (platform/PlatformText.h),
// filled in by usageText().
constexpr std::string_view usage = R"(Usage: korvid [--list | --undo] [FOLDER] | --help | --version

Chooses which options the game's cheat menu offers, within its room of 141
bytes, and writes the choice into the cheat-menu script of the archive
@ARCHIVE@ in place. FOLDER (by default the current directory) is
the game's directory, the one with U8.EXE, or its USECODE folder or the
archive; the folder and file names match in any letter case.

  (none)         open the menu editor
  --list         print the option names the menu holds now and the bytes
                 they use, reading without a lock and changing nothing;
                 exits 3 unreadable block, 4 no archive, 5 fails validation,
                 6 cannot be read (a lock, a permission)
  --undo         undo the last save, then the one before, up to 20 (exit 7:
                 nothing was undone)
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

// An argument as the refusal shows it: control bytes written as \xNN, the
// line end among them, so a stray escape sequence typed on the command
// line cannot act on the terminal.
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
// error, as far as that still goes. Both streams go out in their printable
// form: they carry paths and names read from the archive, and the answer
// may go straight to a terminal.
int answer(std::string_view out, std::string_view err, int status)
{
    const bool utf8 = Console::localeShowsUtf8();
    std::string error;
    if (!err.empty())
        Console::writeStandard(Console::StandardStream::Errors, printableLines(err, utf8), error);
    if (!out.empty() &&
        !Console::writeStandard(Console::StandardStream::Output, printableLines(out, utf8), error)) {
        std::string lost = "korvid: cannot write to standard output: ";
        lost += error;
        lost += '\n';
        Console::writeStandard(Console::StandardStream::Errors, printableLines(lost, utf8), error);
        return CommandStatus::outputLost;
    }
    return status;
}

}   // namespace

CommandRequest parseCommandLine(std::span<const std::string_view> arguments)
{
    CommandRequest request;
    bool optionsEnded = false;
    for (std::string_view argument : arguments) {
        const bool option = !optionsEnded && argument.starts_with('-');
        const std::string_view helpSwitch = platformWords().helpSwitch;
        if (option && (argument == "--help" || argument == "-h"))
            return {CommandAction::Help, {}, {}, false};
        // The platform's own way to ask ("/?" on Windows) looks like no option.
        if (!optionsEnded && !helpSwitch.empty() && argument == helpSwitch)
            return {CommandAction::Help, {}, {}, false};
        if (option && (argument == "--version" || argument == "-V"))
            return {CommandAction::Version, {}, {}, false};
        if (option && argument == "--list") {
            request.action = CommandAction::List;
            continue;
        }
        if (option && argument == "--undo") {
            request.action = CommandAction::Undo;
            continue;
        }
        if (option && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (option || argument.empty())
            return {CommandAction::Refuse, std::string(argument), {}, false};
        if (!request.folder.empty())
            return {CommandAction::Refuse, std::string(argument), {}, true};
        request.folder = argument;
    }
    return request;
}

std::filesystem::path gameFolderOf(const CommandRequest& request)
{
    // Without a folder, the current directory as it is: a run started inside
    // USECODE says that the archive is not there, as it always has.
    if (request.folder.empty())
        return ".";
    return Platform::resolveGameFolder(Platform::pathFromText(request.folder));
}

std::string usageText()
{
    const PlatformWords& words = platformWords();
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

std::string refusalText(std::string_view argument, bool secondFolder)
{
    if (secondFolder)
        return "korvid: a second folder '" + shownArgument(argument) +
               "'; korvid works on one game folder; see korvid --help\n";
    return "korvid: unknown argument '" + shownArgument(argument) + "'; see korvid --help\n";
}

ListingReport describeReadBack(const MenuReadBack& readBack, bool utf8)
{
    ListingReport report;
    switch (readBack.outcome) {
    // Never a fatal report on standard output: only the list goes there.
    case ReadBackOutcome::Missing:
        report.err =
            "korvid: " + (readBack.reason.empty() ? "no USECODE/EUSECODE.FLX" : readBack.reason) + "\n";
        report.status = CommandStatus::noArchive;
        return report;
    case ReadBackOutcome::Invalid:
        report.err =
            "korvid: " + (readBack.reason.empty() ? "the archive fails validation" : readBack.reason) + "\n";
        report.status = CommandStatus::archiveInvalid;
        return report;
    case ReadBackOutcome::Fatal: {
        const Fault fault = readBack.fault.value_or(Fault{});
        report.err = "korvid: " + (fault.reason.empty() ? "cannot read the archive" : fault.reason) +
                     " (error " + std::to_string(fault.errorNumber) + ")\n";
        report.status = CommandStatus::archiveUnreadable;
        return report;
    }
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
        out.err += "korvid: " + (report.reason.empty() ? "no USECODE/EUSECODE.FLX" : report.reason) + "\n";
        out.status = CommandStatus::noArchive;
        return out;
    }
    return out;
}

std::optional<int> runCommandLine(std::span<const std::string> arguments, std::filesystem::path& gameDir)
{
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const CommandRequest request = parseCommandLine(views);
    switch (request.action) {
    case CommandAction::Run: gameDir = gameFolderOf(request); return std::nullopt;
    case CommandAction::Help: return answer(usageText(), {}, 0);
    case CommandAction::Version: return answer(versionText(), {}, 0);
    case CommandAction::Refuse:
        return answer({}, refusalText(request.argument, request.secondFolder), CommandStatus::usage);
    case CommandAction::List: {
        // A listing writes nothing: a save cut off waits for the next run.
        const std::filesystem::path folder = gameFolderOf(request);
        const std::string waiting = noteLine(settleInterruptedSave(folder, true).note);
        const ListingReport report = describeReadBack(readMenuBack(folder), Console::localeShowsUtf8());
        return answer(report.out, waiting + report.err, report.status);
    }
    case CommandAction::Undo: {
        const ListingReport report =
            describeUndo(undoLastSave(gameFolderOf(request)), Console::localeShowsUtf8());
        return answer(report.out, report.err, report.status);
    }
    }
    return std::nullopt;
}
