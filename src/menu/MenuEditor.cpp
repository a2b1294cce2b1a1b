#include "menu/MenuEditor.h"

#include "archive/MenuPatch.h"
#include "console/Cp437.h"
#include "menu/MenuScreen.h"

MenuAction applyMenuKey(MenuSelection& selection, const Console::Key& key)
{
    bool redraw = false;
    if (key == Console::extendedKey(Console::Scan::Up)) {
        selection.cursor = static_cast<std::int16_t>(selection.cursor == 1 ? optionCount : selection.cursor - 1);
        redraw = true;
    }
    if (key == Console::extendedKey(Console::Scan::Down)) {
        selection.cursor = static_cast<std::int16_t>(selection.cursor == optionCount ? 1 : selection.cursor + 1);
        redraw = true;
    }
    if (key == "\r" && selection.toggleable[static_cast<std::size_t>(selection.cursor - 1)]) {
        toggle(selection, selection.cursor);
        redraw = true;
    }
    if (key == "\x1b")
        return MenuAction::Leave;

    // Letters count in either case; extended keys never become letters,
    // since a key is compared whole.
    const Console::Key letter = Console::upperCase(key);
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

std::string_view runMenuEditor(Console::Terminal& term, const MenuTarget& target)
{
    // Every run starts from the default selection: what the archive holds
    // now is never read back.
    MenuSelection selection = initDefault();
    drawFixed(term);
    drawOptions(term, selection);

    // While the terminal is too small for the menu the choices are kept and
    // nothing is drawn; the whole screen comes back once it fits again.
    bool screenLost = false;
    for (;;) {
        // Keys already waiting are applied before the screen shows them.
        if (!Console::inputWaiting(term))
            Console::present(term);
        Console::Input input = Console::waitInput(term);
        switch (input.event) {
        case Console::InputEvent::EndOfInput:
            return resultNotSaved;
        case Console::InputEvent::Resized:
        case Console::InputEvent::Resumed:
            screenLost = true;
            break;
        case Console::InputEvent::KeyPressed:
            switch (applyMenuKey(selection, input.key)) {
            case MenuAction::Save:
                if (auto fault = writeMenuPatch(target, selection, optionTable))
                    Console::fatalStop(term, *fault);
                return resultSaved;
            case MenuAction::Leave:
                return resultNotSaved;
            case MenuAction::Redraw:
                if (screenLost)
                    refreshToggleable(selection);
                else
                    drawOptions(term, selection);
                break;
            case MenuAction::None:
                break;
            }
            break;
        }
        if (screenLost && Console::screenFits(term, menuRows, menuCols)) {
            drawFixed(term);
            drawOptions(term, selection);
            screenLost = false;
        }
    }
}
