#include "app/ProgramFlow.h"

#include <optional>
#include <utility>

#include "archive/Archive.h"
#include "archive/MenuPatch.h"
#include "core/Cp437.h"
#include "core/OptionBlock.h"
#include "menu/MenuScreen.h"
#include "platform/PlatformText.h"

std::string missingArchiveNote(const std::filesystem::path& gameDir)
{
    return missingArchiveReason(gameDir);
}

void reportMissingArchive(Console::Terminal& term, const std::filesystem::path& gameDir)
{
    for (std::string_view line : missingArchiveLines)
        Console::printLine(term, line);
    addClosingNote(term, missingArchiveNote(gameDir));
}

void refuseDumbTerminal(Console::Terminal& term)
{
    term.closingNote = "this terminal (TERM=dumb) cannot draw the menu; run korvid in a terminal that can, "
                       "or korvid --list to see what the menu holds";
    // The status of a run that was asked for something it cannot do.
    Console::refusedStart(term, 2);
}

bool confirmUnexpectedRelease(Console::Terminal& term)
{
    for (std::string_view line : unexpectedReleaseWarning)
        Console::printLine(term, line);
    // The warning goes with the question when the prompt is drawn again.
    std::string answer = Console::inputLine(term, "Proceed anyway (Y/N)? ", unexpectedReleaseWarning);
    return !answer.empty() && Console::upperCase(answer.substr(0, 1)) == "Y";
}

MenuStart menuStartFrom(Console::Terminal& term, std::span<const std::uint8_t> menuBytes)
{
    static_assert(unreadableMenuNotice.size() <= menuCols, "the notice fits on its row");
    const HeldSelection held = readHeldSelection(readOptionBlock(menuBytes), optionTable);
    MenuStart start;
    if (held.selection) {
        start.selection = *held.selection;
        return start;
    }
    start.notice = unreadableMenuNotice;
    addClosingNote(term, "the cheat-menu option block does not read as options (" + held.why +
                             "); the menu opened on the default options");
    return start;
}

MenuStart menuStartFor(Console::Terminal& term, const LocateResult& located)
{
    MenuStart start = menuStartFrom(term, located.menuBytes);
    std::string cannotWrite = cannotWriteNotice(located.access, located.lockedElsewhere, false);
    if (!cannotWrite.empty())
        start.notice = std::move(cannotWrite);
    return start;
}

std::string_view editAndSave(Console::Terminal& term, const MenuTarget& target, const MenuStart& start,
                             const std::filesystem::path& gameDir)
{
    std::string refusedReason;
    const auto save = [&](const MenuSelection& selection) -> std::optional<std::string> {
        SaveOutcome saved = writeMenuPatch(target, buildOptionBlock(selection, optionTable),
                                           static_cast<std::uint8_t>(selection.stringCount), gameDir);
        // What the save did is said before a stop that came during it takes
        // effect, as the stop signals are let go.
        if (saved.stops)
            Console::setStopNote(term, saved.fault
                                           ? saved.fault->reason
                                           : "the changes were saved before the signal that ended the run");
        saved.stops.reset();
        if (saved.fault) {
            // With keys from a pipe or a file nobody can answer the notice:
            // the stop lets a script see the failure. After bytes went out
            // the file may be damaged, and its report says how to mend it.
            if (!saved.nothingWritten || !term.inputIsTerminal)
                Console::fatalStop(term, *saved.fault);
            refusedReason = saved.fault->reason;
            return saved.notice;
        }
        addClosingNote(term, saved.undoable ? "korvid --undo reverses this save"
                                            : "this save cannot be undone: " + saved.notUndoable);
        addClosingNote(term, saved.journalNote);
        return std::nullopt;
    };
    const MenuDecision decision = runMenuEditor(term, start, save);
    if (decision.outcome == MenuDecision::Outcome::Save)
        return resultSaved;
    addClosingNote(term, refusedReason);
    return resultNotSaved;
}

void addClosingNote(Console::Terminal& term, std::string_view note)
{
    if (note.empty())
        return;
    // The console writes "korvid: " before the first line only.
    if (!term.closingNote.empty())
        term.closingNote += "\nkorvid: ";
    term.closingNote += note;
}

void reportSettling(Console::Terminal& term, const SettleReport& settled)
{
    for (const std::string& line : settled.screenLines)
        Console::printLine(term, line);
    if (!settled.screenLines.empty())
        Console::printLine(term, "");
    addClosingNote(term, settled.note);
}

void showClosingScreen(Console::Terminal& term, std::string_view result)
{
    // No colour is set: the screen shows in the colour the run left, which
    // is light grey on every path.
    Console::clear(term);
    Console::printLine(term, titleLine);
    Console::printLine(term, "==========================");
    Console::printLine(term, versionLine);
    Console::printLine(term, creditLine);
    Console::printLine(term, "");
    Console::printLine(term, result);
}
