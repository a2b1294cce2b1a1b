#include "app/ProgramFlow.h"

#include "app/CommandLine.h"
#include <optional>
#include <utility>

#include "archive/Archive.h"
#include "archive/MenuPatch.h"
#include "archive/SystemWords.h"
#include "core/OptionBlock.h"
#include "menu/MenuScreen.h"
#include "terminal/Console.h"

void reportMissingArchive(Console::Terminal& term, RunNotes& notes, const std::filesystem::path& gameDir)
{
    for (std::string_view line : missingArchiveLines)
        Console::printLine(term, line);
    addClosingNote(notes, missingArchiveReason(gameDir));
}

void refuseDumbTerminal(Console::Terminal& term, RunNotes& notes)
{
    notes.closing = "this terminal (TERM=dumb) cannot draw the menu; run korvid in a terminal that can, "
                    "or korvid --list to see what the menu holds";
    Console::refusedStart(term);
}

bool confirmUnexpectedRelease(Console::Terminal& term, const RunNotes& notes)
{
    for (std::string_view line : unexpectedReleaseWarning)
        Console::printLine(term, line);
    // The warning goes with the question when the prompt is drawn again.
    const std::optional<std::string> answer =
        Console::inputLine(term, "Proceed anyway (Y/N)? ", unexpectedReleaseWarning);
    if (!answer)
        Console::breakStop(term, notes.closing);
    return !answer->empty() && Console::upperCase(answer->substr(0, 1)) == "Y";
}

MenuStart menuStartFrom(RunNotes& notes, std::span<const std::uint8_t> menuBytes)
{
    static_assert(unreadableMenuNotice.size() <= menuCols, "the notice fits on its row");
    const HeldSelection held = readHeldSelection(readOptionBlock(menuBytes), optionTable);
    MenuStart start;
    if (held.selection) {
        start.selection = *held.selection;
        return start;
    }
    start.notice = unreadableMenuNotice;
    addClosingNote(notes, "the cheat-menu option block does not read as options (" + held.why +
                              "); the menu opened on the default options");
    return start;
}

MenuStart menuStartFor(RunNotes& notes, const LocateResult& located)
{
    MenuStart start = menuStartFrom(notes, located.menuBytes);
    std::string cannotWrite = cannotWriteNotice(located.access, located.lockedElsewhere, false);
    if (!cannotWrite.empty())
        start.notice = std::move(cannotWrite);
    return start;
}

std::string_view editAndSave(Console::Terminal& term, RunNotes& notes, const MenuTarget& target,
                             const MenuStart& start, const std::filesystem::path& gameDir)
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
                Console::fatalStop(term, *saved.fault, notes.closing);
            refusedReason = saved.fault->reason;
            return saved.notice;
        }
        addClosingNote(notes, saved.undoable ? "korvid --undo reverses this save"
                                             : "this save cannot be undone: " + saved.notUndoable);
        addClosingNote(notes, saved.journalNote);
        return std::nullopt;
    };
    const MenuDecision decision = runMenuEditor(term, start, save);
    if (decision.outcome == MenuDecision::Outcome::Save)
        return resultSaved;
    addClosingNote(notes, refusedReason);
    return resultNotSaved;
}

void addClosingNote(RunNotes& notes, std::string_view note)
{
    if (note.empty())
        return;
    // The console writes "korvid: " before the first line only.
    if (!notes.closing.empty())
        notes.closing += "\nkorvid: ";
    notes.closing += note;
}

void reportSettling(Console::Terminal& term, RunNotes& notes, const SettleReport& settled)
{
    for (const std::string& line : settled.screenLines)
        Console::printLine(term, line);
    if (!settled.screenLines.empty())
        Console::printLine(term, "");
    addClosingNote(notes, settled.note);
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

void runEditor(Console::Terminal& term, RunNotes& notes, const std::filesystem::path& gameDir)
{
    if (term.screenCannotDraw)
        refuseDumbTerminal(term, notes);
    // A save cut off in an earlier run is settled before validation reads
    // the archive it left.
    reportSettling(term, notes, settleInterruptedSave(gameDir));

    if (!Platform::archiveExists(gameDir)) {
        // The archive may be there, in a folder this user cannot read.
        if (std::optional<Fault> denied = lookupFault(gameDir))
            Console::fatalStop(term, *denied, notes.closing);
        reportMissingArchive(term, notes, gameDir);
        Console::normalEnd(term, notes.closing);
    }

    LocateResult located = locateMenuScript(gameDir);
    if (located.fault)
        Console::fatalStop(term, *located.fault, notes.closing);

    std::string_view result = resultReadError;
    if (located.target) {
        if (!isExpectedRelease(*located.target) && !confirmUnexpectedRelease(term, notes))
            Console::normalEnd(term, notes.closing);
        result = editAndSave(term, notes, *located.target, menuStartFor(notes, located), gameDir);
    } else {
        // The screen keeps its one line; standard error says which check failed.
        addClosingNote(notes, located.invalidReason);
    }
    if (result == resultSaved)
        notes.outcome = "the changes were saved";
    showClosingScreen(term, result);
    Console::normalEnd(term, notes.closing);
}

namespace {

// The closing notes an ending leaves to be written: a fault's reason stands
// for them.
std::string_view notesOf(const RunNotes& notes, const Console::Ending& ending)
{
    return ending.fault && !ending.fault->reason.empty() ? std::string_view(ending.fault->reason)
                                                         : std::string_view(notes.closing);
}

// What the run has done, for the lines of an end gone wrong: the fatal
// report, should that very stop have been under way.
std::string outcomeOf(const RunNotes& notes, const Console::Ending& ending)
{
    return ending.fault ? fatalReport(*ending.fault) : notes.outcome;
}

// The line after the keyboard's modes could not be put back: what failed,
// how the user resets the terminal, and what the run did.
std::string modesNotRestoredLine(const RunNotes& notes, const Console::Ending& ending)
{
    return "korvid: cannot put the terminal's modes back (" + ending.modesError +
           "): it may not echo or end lines; type stty sane and Enter to reset it; " +
           outcomeOf(notes, ending) + "\n";
}

}   // namespace

int endRun(Console::Terminal& term, const RunNotes& notes, const Console::Ending& ending)
{
    using Way = Console::Ending::Way;
    const std::string_view closing = notesOf(notes, ending);
    if (ending.way == Way::OutputLost) {
        // One write: the failed output said first, what the run did with it.
        std::string lines = "korvid: cannot write to " + ending.lostOutput + ": " + ending.outputError +
                            "; " + outcomeOf(notes, ending) + "\n";
        if (!closing.empty())
            lines += "korvid: " + std::string(closing) + "\n";
        if (!ending.modesRestored)
            lines += modesNotRestoredLine(notes, ending);
        Console::writeErrorLines(term, lines);
        return CommandStatus::fatal;
    }
    if (!closing.empty() && !ending.notesWritten)
        Console::writeClosingNotes(term, closing);
    int status = ending.way == Way::Fatal     ? CommandStatus::fatal
                 : ending.way == Way::Refused ? CommandStatus::usage
                                              : CommandStatus::ok;
    if (!ending.modesRestored) {
        // The user is left at a terminal that may not echo: that is said
        // last, where the shell prompt follows it, and the status says so
        // too unless a fatal stop has already given its own.
        Console::writeErrorLines(term, modesNotRestoredLine(notes, ending));
        if (status == CommandStatus::ok)
            status = CommandStatus::modesNotRestored;
    }
    return status;
}
