// Fuzzes the menu's key handling over key streams of any content. Every key is checked against what the
// menu promises for it, and the selection against the option rules.
//
// Input: byte 0 chooses how keys are cut from the rest. Bit 0 clear: a
// 0x00 byte takes the byte after it as an extended key's scan code, and
// every other byte is a key of its own. Bit 0 set: each key is a length
// byte (0 to 3, from its low two bits) and that many bytes: none is no key
// at all, one a byte, more an extended key whose scan code is the last, so
// that no key and extended keys whose scan code is a letter come too.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/OptionTable.h"
#include "menu/MenuEditor.h"

#include "SelectionChecks.h"

namespace {

using Console::Key;

void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "menu fuzz: %s\n", what);
    std::abort();
}

bool sameSelection(const MenuSelection& a, const MenuSelection& b)
{
    return a.selected == b.selected && a.bytesFree == b.bytesFree && a.stringCount == b.stringCount &&
           a.cursor == b.cursor;
}

// The selected flags of options first to last and nothing else.
std::array<bool, optionCount> onlyOptions(int first, int last)
{
    std::array<bool, optionCount> flags{};
    for (int i = first; i <= last; ++i)
        flags[static_cast<std::size_t>(i - 1)] = true;
    return flags;
}

void requirePreset(const MenuSelection& after, const MenuSelection& before,
                   std::array<bool, optionCount> chosen, int bytesFree, const char* what)
{
    require(after.selected == chosen && after.bytesFree == bytesFree && after.cursor == before.cursor, what);
}

// What one key must do, given the selection before it.
void checkKey(const MenuSelection& before, const MenuSelection& after, const Key& key, MenuAction action)
{
    const auto is = [&key](char c) { return key == Console::byteKey(static_cast<std::uint8_t>(c)); };
    const bool save = is('S') || is('s');
    require(save == (action == MenuAction::Save),
            "Save came from a key other than S or s, or S or s did not save");
    require((key == Console::Keys::esc) == (action == MenuAction::Leave),
            "Leave came from a key other than Esc, or Esc did not leave");
    if (save || key == Console::Keys::esc) {
        require(sameSelection(after, before), "leaving changed the selection");
        return;
    }

    const int cursor = before.cursor;
    if (key == Console::Keys::up) {
        require(action == MenuAction::Redraw, "Up does not redraw");
        require(after.cursor == (cursor == 1 ? optionCount : cursor - 1), "Up moved the cursor wrongly");
        require(after.selected == before.selected && after.bytesFree == before.bytesFree,
                "Up changed the selection");
    } else if (key == Console::Keys::down) {
        require(action == MenuAction::Redraw, "Down does not redraw");
        require(after.cursor == (cursor == optionCount ? 1 : cursor + 1), "Down moved the cursor wrongly");
        require(after.selected == before.selected && after.bytesFree == before.bytesFree,
                "Down changed the selection");
    } else if (key == Console::Keys::enter) {
        const auto slot = static_cast<std::size_t>(cursor - 1);
        // Enter changes an option that is chosen, or one that fits.
        if (before.selected[slot] || cost(cursor) <= before.bytesFree) {
            require(action == MenuAction::Redraw, "a toggle does not redraw");
            std::array<bool, optionCount> flipped = before.selected;
            flipped[slot] = !flipped[slot];
            require(after.selected == flipped && after.cursor == cursor,
                    "Enter did not toggle the option under the cursor");
        } else {
            require(action == MenuAction::None, "Enter on an option that does not fit redraws");
            require(sameSelection(after, before), "Enter on an option that does not fit changed it");
        }
    } else if (is('D') || is('d')) {
        require(action == MenuAction::Redraw, "D does not redraw");
        requirePreset(after, before, onlyOptions(1, 12), 0, "D does not give options 1 to 12");
    } else if (is('N') || is('n')) {
        require(action == MenuAction::Redraw, "N does not redraw");
        requirePreset(after, before, onlyOptions(13, 17), 92, "N does not give options 13 to 17");
    } else if (is('C') || is('c')) {
        require(action == MenuAction::Redraw, "C does not redraw");
        requirePreset(after, before, onlyOptions(1, 0), 141, "C does not clear every option");
    } else {
        require(action == MenuAction::None, "a key the menu does not know asks for a redraw");
        require(sameSelection(after, before), "a key the menu does not know changed the selection");
    }
}

void checkSelection(const MenuSelection& selection)
{
    require(isConsistent(selection), "bytes free or string count disagree with the chosen options");
    require(selection.bytesFree >= 0 && selection.bytesFree <= optionBudget, "bytes free out of 0..141");
    require(selection.stringCount >= 1 && selection.stringCount <= 14, "string count out of 1..14");
    require(selection.cursor >= 1 && selection.cursor <= optionCount, "cursor out of 1..17");
}

void feed(MenuSelection& selection, const Key& key)
{
    const MenuSelection before = selection;
    const MenuAction action = applyMenuKey(selection, key);
    checkKey(before, selection, key, action);
    checkSelection(selection);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool lengthPrefixed = (data[0] & 1) != 0;

    MenuSelection selection = initDefault();
    checkSelection(selection);

    std::size_t i = 1;
    while (i < size) {
        Key key;
        if (lengthPrefixed) {
            const std::size_t length = data[i] & 3u;
            ++i;
            if (length > size - i)
                break;
            // No key at all, a byte, or an extended key with the last byte as its scan code.
            if (length == 1)
                key = Console::byteKey(data[i]);
            else if (length > 1)
                key = Console::extendedKey(data[i + length - 1]);
            i += length;
        } else if (data[i] == 0x00) {
            if (i + 1 == size)
                break;
            key = Console::extendedKey(data[i + 1]);
            i += 2;
        } else {
            key = Console::byteKey(data[i]);
            ++i;
        }
        feed(selection, key);
    }
    return 0;
}
