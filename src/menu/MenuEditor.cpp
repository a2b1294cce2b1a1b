#include "menu/MenuEditor.h"

#include <utility>

#include "core/Cp437.h"
#include "menu/MenuScreen.h"

namespace {

// The key as an upper-case letter: letters count in either case. Empty
// for an extended key, which is never a letter.
std::string letterOf(const Console::Key& key)
{
    const char byte = static_cast<char>(key.code);
    return key.extended ? std::string() : Console::upperCase({&byte, 1});
}

}   // namespace

MenuAction applyMenuKey(MenuSelection& selection, const Console::Key& key)
{
    bool redraw = false;
    if (key == Console::Keys::up) {
        selection.cursor =
            static_cast<std::int16_t>(selection.cursor == 1 ? optionCount : selection.cursor - 1);
        redraw = true;
    }
    if (key == Console::Keys::down) {
        selection.cursor =
            static_cast<std::int16_t>(selection.cursor == optionCount ? 1 : selection.cursor + 1);
        redraw = true;
    }
    if (key == Console::Keys::enter && isToggleable(selection, selection.cursor)) {
        toggle(selection, selection.cursor);
        redraw = true;
    }
    if (key == Console::Keys::esc)
        return MenuAction::Leave;

    const std::string letter = letterOf(key);
    if (letter == "S")
        return MenuAction::Save;
    if (letter == "D") {
        presetDefault(selection);
        redraw = true;
    }
    if (letter == "N") {
        presetNew(selection);
        redraw = true;
    }
    if (letter == "C") {
        presetClear(selection);
        redraw = true;
    }
    return redraw ? MenuAction::Redraw : MenuAction::None;
}

bool isMenuKey(const Console::Key& key)
{
    const std::string letter = letterOf(key);
    return key == Console::Keys::up || key == Console::Keys::down || key == Console::Keys::enter ||
           key == Console::Keys::esc || letter == "S" || letter == "D" || letter == "N" || letter == "C";
}

bool dropTypedOn(TypedOnGuard& guard, const Console::Input& input)
{
    const Console::KeyArrival& arrival = input.arrival;
    if (arrival.afterDroppedSequence)
        guard.armed = true;
    if (guard.armed && arrival.soon && !arrival.sequence && input.key != Console::Keys::esc)
        return true;
    guard.armed = arrival.sequence && !isMenuKey(input.key);
    return false;
}

namespace {

// What the menu's key loop keeps between two inputs.
struct MenuLoop {
    Console::Terminal& term;
    MenuSelection selection;
    std::string notice;
    bool tooSmall = false;
    TypedOnGuard typedOn;
};

// The whole screen for the size last read, or only the request to enlarge
// the terminal while the menu does not fit: every key but Esc is then
// dropped, since nobody can see what it would change.
void drawForSize(MenuLoop& loop)
{
    loop.tooSmall = !Console::screenFits(loop.term, menuRows, menuCols);
    if (loop.tooSmall) {
        Console::showTooSmall(loop.term);
        return;
    }
    drawFixed(loop.term);
    drawNotice(loop.term, loop.notice);
    drawOptions(loop.term, loop.selection);
}

// A save the caller refused stays in the menu with the reason shown.
std::optional<MenuDecision> trySave(MenuLoop& loop, const SaveRequest& save)
{
    if (!save)
        return MenuDecision{MenuDecision::Outcome::Save, loop.selection};
    std::optional<std::string> refusal = save(loop.selection);
    if (!refusal)
        return MenuDecision{MenuDecision::Outcome::Save, loop.selection};
    // The row is blank under the menu but for an earlier notice.
    drawNotice(loop.term, *refusal, loop.notice.size());
    loop.notice = std::move(*refusal);
    return std::nullopt;
}

// The decision a key makes, if it makes one.
std::optional<MenuDecision> applyKey(MenuLoop& loop, const Console::Input& input, const SaveRequest& save)
{
    if (dropTypedOn(loop.typedOn, input))
        return std::nullopt;
    const Console::Key key = input.key;
    if (Console::isSuspendKey(loop.term, key)) {
        Console::suspend(loop.term);
        return std::nullopt;
    }
    if (loop.tooSmall && key != Console::Keys::esc)
        return std::nullopt;
    switch (applyMenuKey(loop.selection, key)) {
    case MenuAction::Save: return trySave(loop, save);
    case MenuAction::Leave: return MenuDecision{MenuDecision::Outcome::Leave, loop.selection};
    case MenuAction::Redraw: drawOptions(loop.term, loop.selection); break;
    case MenuAction::None: break;
    }
    return std::nullopt;
}

}   // namespace

MenuDecision runMenuEditor(Console::Terminal& term, const MenuStart& start, const SaveRequest& save)
{
    MenuLoop loop{term, start.selection, start.notice, false, {}};
    loop.selection.cursor = 1;
    // The start-up check and the first drawing share one reading of the size.
    Console::refreshSize(term);
    drawForSize(loop);
    for (;;) {
        // Keys already waiting are applied before the screen shows them.
        if (!Console::inputWaiting(term))
            Console::present(term);
        Console::Input input = Console::waitInput(term);
        switch (input.event) {
        case Console::InputEvent::EndOfInput: return {MenuDecision::Outcome::InputEnded, loop.selection};
        // The key wait has just read the size: the frame decides and draws
        // with that one reading, so the drawing always fits. The whole
        // screen, whatever the size: a size read as the one drawn may have
        // changed and changed back meanwhile, and a terminal that shrank
        // dropped the rows it could not hold; after a stop others may have
        // drawn on it.
        case Console::InputEvent::Resized:
        case Console::InputEvent::Resumed: drawForSize(loop); break;
        case Console::InputEvent::KeyPressed:
            if (std::optional<MenuDecision> decision = applyKey(loop, input, save))
                return *decision;
            break;
        }
    }
}
