// The editing phase: the menu screen and its keys, from the first drawing
// to Esc or S.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/Console.h"
#include "core/OptionTable.h"

// What one key asks of the editor.
enum class MenuAction {
    None,     // nothing changed: no redraw
    Redraw,   // the selection or the cursor changed
    Save,     // write the patch and leave
    Leave,    // leave without writing
};

// Applies one key to the selection, in the menu's order of tests: Up, Down,
// Enter, Esc, then S, D, N and C in either case. Any other key is ignored.
MenuAction applyMenuKey(MenuSelection& selection, const Console::Key& key);

// True for the keys applyMenuKey acts on; it ignores every other.
bool isMenuKey(const Console::Key& key);

// Guards the menu against text typed right after an Esc that, with the
// text, spelled a sequence the menu has no use for: Esc then "OSs" decodes
// as F4 then s, Esc then "Odds" as rxvt's Ctrl-Left then d and s. Such a
// key from a terminal, and a mouse report dropped there, arm it.
struct TypedOnGuard {
    bool armed = false;
};

// True when the menu must drop the key: the guard is armed and the key was
// typed less than the escape delay after the one before, so it may be text
// typed on after an Esc. The dropped key keeps the guard armed for the next.
// Esc and the keys that come as sequences (each brings its own Esc, which
// text does not) always pass, and so does every key from a pipe or a
// console's key records (all facts false). Up and Down, which the menu
// acts on, arm nothing: holding Down repeats it, and text that spells
// exactly an arrow's sequence is not told from the arrow.
bool dropTypedOn(TypedOnGuard& guard, const Console::Input& input);

// What the user decided in the editing phase.
struct MenuDecision {
    enum class Outcome {
        Save,         // S: write `selection` into the archive (with a SaveRequest: written)
        Leave,        // Esc: leave the archive as it is
        InputEnded,   // no more keys will come: nothing is saved
    };
    Outcome outcome = Outcome::Leave;
    MenuSelection selection;   // as the user left it
};

// Where the editing phase starts: the selection the archive holds (or the
// default one), and a notice line for the screen, empty for none.
struct MenuStart {
    MenuSelection selection = initDefault();
    std::string notice;
};

// Asked at S to save the selection. Returns nothing when the save was
// made; else the notice that says why it was refused before anything was
// written, and what to do. A save that fails otherwise does not return.
using SaveRequest = std::function<std::optional<std::string>(const MenuSelection&)>;

// Runs the editing phase from the start given, and returns what the user
// decided. Touches no file: at S it asks `save`, and a refused save keeps
// the menu with the selection as it was and the refusal on the notice
// line, for S again or Esc; without `save`, S returns and the caller
// saves. A window too small for the menu shows only the request to
// enlarge it, from the start too, until it fits.
MenuDecision runMenuEditor(Console::Terminal& term, const MenuStart& start = {},
                           const SaveRequest& save = {});
