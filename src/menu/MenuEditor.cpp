#include "menu/MenuEditor.h"

#include <utility>

#include "core/Cp437.h"
#include "menu/MenuScreen.h"

MenuAction applyMenuKey(MenuSelection& selection, const Console::Key& key)
{
    bool redraw = false;
    if (key == Console::extendedKey(Console::Scan::Up)) {
        selection.cursor =
            static_cast<std::int16_t>(selection.cursor == 1 ? optionCount : selection.cursor - 1);
        redraw = true;
    }
    if (key == Console::extendedKey(Console::Scan::Down)) {
        selection.cursor =
            static_cast<std::int16_t>(selection.cursor == optionCount ? 1 : selection.cursor + 1);
        redraw = true;
    }
    if (key == "\r" && isToggleable(selection, selection.cursor)) {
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

MenuDecision runMenuEditor(Console::Terminal& term, const MenuStart& start, const SaveRequest& save)
{
    MenuSelection selection = start.selection;
    selection.cursor = 1;
    std::string notice = start.notice;
    const auto drawMenu = [&] {
        drawFixed(term);
        drawNotice(term, notice);
        drawOptions(term, selection);
    };

    // While the terminal is too small for the menu it shows only a request
    // to enlarge it, and every key but Esc is dropped: nobody can see what
    // it would change. The whole screen comes back once it fits again. The
    // start-up check and the first drawing share one reading of the size.
    Console::refreshSize(term);
    bool tooSmall = !Console::screenFits(term, menuRows, menuCols);
    if (tooSmall)
        Console::showTooSmall(term);
    else
        drawMenu();
    // The size the screen was drawn for: a resize to the same size (a
    // window manager's nudge, a tab's focus) leaves it standing as it is.
    int drawnRows = term.rows;
    int drawnCols = term.cols;
    for (;;) {
        // Keys already waiting are applied before the screen shows them.
        if (!Console::inputWaiting(term))
            Console::present(term);
        Console::Input input = Console::waitInput(term);
        switch (input.event) {
        case Console::InputEvent::EndOfInput: return {MenuDecision::Outcome::InputEnded, selection};
        case Console::InputEvent::Resized:
        case Console::InputEvent::Resumed:
            // The key wait has just read the size: the frame decides and
            // draws with that one reading, so the drawing always fits.
            // After a stop others may have drawn on the terminal: a resume
            // always draws the whole screen again.
            if (input.event == Console::InputEvent::Resized && term.rows == drawnRows &&
                term.cols == drawnCols)
                break;
            drawnRows = term.rows;
            drawnCols = term.cols;
            tooSmall = !Console::screenFits(term, menuRows, menuCols);
            if (tooSmall)
                Console::showTooSmall(term);
            else
                drawMenu();
            break;
        case Console::InputEvent::KeyPressed:
            if (Console::isSuspendKey(term, input.key)) {
                Console::suspend(term);
                break;
            }
            if (tooSmall && input.key != "\x1b")
                break;
            switch (applyMenuKey(selection, input.key)) {
            case MenuAction::Save: {
                if (!save)
                    return {MenuDecision::Outcome::Save, selection};
                std::optional<std::string> refusal = save(selection);
                if (!refusal)
                    return {MenuDecision::Outcome::Save, selection};
                // The row is blank under the menu but for an earlier notice.
                drawNotice(term, *refusal, notice.size());
                notice = std::move(*refusal);
                break;
            }
            case MenuAction::Leave: return {MenuDecision::Outcome::Leave, selection};
            case MenuAction::Redraw: drawOptions(term, selection); break;
            case MenuAction::None: break;
            }
            break;
        }
    }
}
