#include "app/ProgramFlow.h"

#include "archive/Archive.h"
#include "archive/MenuPatch.h"
#include "core/Cp437.h"
#include "core/OptionBlock.h"
#include "menu/MenuScreen.h"

std::string missingArchiveNote(const std::filesystem::path& gameDir)
{
    return missingArchiveReason(gameDir);
}

void reportMissingArchive(Console::Terminal& term, const std::filesystem::path& gameDir)
{
    for (std::string_view line : missingArchiveLines)
        Console::printLine(term, line);
    term.closingNote = missingArchiveNote(gameDir);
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
    if (auto fault = writeMenuPatch(target, buildOptionBlock(selection, optionTable),
                                    static_cast<std::uint8_t>(selection.stringCount), gameDir))
        Console::fatalStop(term, *fault);
    return resultSaved;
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
