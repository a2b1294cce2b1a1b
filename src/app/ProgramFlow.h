// The steps of a run that main() strings together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "archive/Archive.h"
#include "archive/SaveJournal.h"
#include "core/MenuScript.h"
#include "menu/MenuEditor.h"
#include "terminal/Console.h"

constexpr std::string_view resultReadError = "Error reading data from file EUSECODE.FLX";
constexpr std::string_view resultSaved = "Changes saved";
constexpr std::string_view resultNotSaved = "Changes not saved";

// The two lines for a game directory without the archive.
constexpr std::string_view missingArchiveLines[] = {
    "Cannot find USECODE\\EUSECODE.FLX",
    "Make sure KORVID.EXE is in the same directory as U8.EXE",
};

// The warning before the question about an archive that is not the
// expected release; its last line is empty.
constexpr std::string_view unexpectedReleaseWarning[] = {
    "It seems that your EUSECODE.FLX file does not contain the same data as the one",
    "I tested this on. I strongly recommend you backup up the file EUSECODE.FLX",
    "before proceeding.",
    "",
};

// What the run has to say at its end, kept by main(): its outcome so far,
// in words that end a line ("the changes were saved"), and the plain lines
// for standard error after the terminal is given back, "korvid: " before
// the first; empty for none.
struct RunNotes {
    std::string outcome = "the archive was not changed";
    std::string closing;
};

// The run on the game folder, from the journal's settling at the start to
// the stop that ends it, whose Ending main() takes (endRun).
[[noreturn]] void runEditor(Console::Terminal& term, RunNotes& notes, const std::filesystem::path& gameDir);

// The closing lines of the run's Ending on standard error, after the
// console gave the terminal back, and the exit status.
int endRun(Console::Terminal& term, const RunNotes& notes, const Console::Ending& ending);

// The two lines for a game directory without the archive, and the closing
// note naming the directory searched (missingArchiveReason).
void reportMissingArchive(Console::Terminal& term, RunNotes& notes,
                          const std::filesystem::path& gameDir = ".");

// Ends a run on a terminal that cannot draw the menu (TERM=dumb), before
// the archive is looked for: one closing note, exit status 2.
[[noreturn]] void refuseDumbTerminal(Console::Terminal& term, RunNotes& notes);

// Warns that the archive is not the release the patch was made for and
// asks whether to go on; true when the answer starts with Y. Ctrl-C is the
// break stop.
bool confirmUnexpectedRelease(Console::Terminal& term, const RunNotes& notes);

// The notice on the menu screen when the archive's menu bytes do not read
// as options, and the menu opens on the default set instead.
constexpr std::string_view unreadableMenuNotice =
    "The archive's menu does not read as options: the default options are shown";

// Where the menu starts from the script's menu bytes as validation read
// them: the selection they hold, read as --list reads them, or the default
// selection with the notice, and the closing note that says why.
MenuStart menuStartFrom(RunNotes& notes, std::span<const std::uint8_t> menuBytes);

// The start for the archive validation found: menuStartFrom's, with the
// notice that S will be refused when this run cannot write the archive
// (read-only, or locked by another program). That notice takes the row
// over the unreadable-block one: it tells whether any choice can be kept
// at all, and the unreadable block is still told at the end.
MenuStart menuStartFor(RunNotes& notes, const LocateResult& located);

// Runs the menu and carries out what the user decided: at S, writes the
// selection's option block and count into the archive validation found,
// and adds the closing note on whether korvid --undo can reverse it. A
// save refused before anything was written keeps the menu with its notice
// when the keys come from a terminal; its reason is the closing note if
// the run then leaves. Any other failed save, and a refused one with keys
// from a pipe or file, is the fatal stop and does not return. Returns the
// result line.
std::string_view editAndSave(Console::Terminal& term, RunNotes& notes, const MenuTarget& target,
                             const MenuStart& start, const std::filesystem::path& gameDir = ".");

// Adds a plain line for standard error at the end of the run, after those
// already there.
void addClosingNote(RunNotes& notes, std::string_view note);

// What settling the journal at the start did, before the menu: its lines
// on the screen, as the start-up lines are shown, and its note on
// standard error at the end.
void reportSettling(Console::Terminal& term, RunNotes& notes, const SettleReport& settled);

// Clears the screen and shows the title block and the result line.
void showClosingScreen(Console::Terminal& term, std::string_view result);
