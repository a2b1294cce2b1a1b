#include "app/ProgramFlow.h"

#include "archive/MenuPatch.h"
#include "core/Cp437.h"
#include "core/OptionBlock.h"
#include "menu/MenuScreen.h"

std::string missingArchiveNote(const std::filesystem::path& gameDir)
{
    std::error_code ec;
    std::filesystem::path searched = std::filesystem::absolute(gameDir, ec);
    if (ec)
        searched = gameDir;
    std::string shown = searched.lexically_normal().string();
    // "/games/u8/." normalises to "/games/u8/": the slash says nothing.
    if (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    return "no USECODE/EUSECODE.FLX in " + shown + " (any letter case counts)";
}

void reportMissingArchive(Console::Terminal& term, const std::filesystem::path& gameDir)
{
    for (std::string_view line : missingArchiveLines)
        Console::printLine(term, line);
    addClosingNote(term, missingArchiveNote(gameDir));
}

bool confirmUnexpectedRelease(Console::Terminal& term)
{
    for (std::string_view line : unexpectedReleaseWarning)
        Console::printLine(term, line);
    // The warning goes with the question when the prompt is drawn again.
    std::string answer = Console::inputLine(term, "Proceed anyway (Y/N)? ", unexpectedReleaseWarning);
    return !answer.empty() && Console::upperCase(answer.substr(0, 1)) == "Y";
}

std::string_view carryOut(Console::Terminal& term, const MenuTarget& target, const MenuDecision& decision,
                          const std::filesystem::path& gameDir)
{
    if (decision.outcome != MenuDecision::Outcome::Save)
        return resultNotSaved;
    const MenuSelection& selection = decision.selection;
    const SaveOutcome saved = writeMenuPatch(target, buildOptionBlock(selection, optionTable),
                                             static_cast<std::uint8_t>(selection.stringCount), gameDir);
    if (saved.fault)
        Console::fatalStop(term, *saved.fault);
    addClosingNote(term, saved.undoable ? "korvid --undo reverses this save"
                                        : "this save cannot be undone: " + saved.notUndoable);
    return resultSaved;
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
