// The menu's first screen, the one every test of the menu starts from: the
// title block, the 17 options with the default selection and the cursor on
// the first, and the keys' panel beside them, row by row with the trailing
// blanks trimmed. The cursor's arrow and the selection's square come from
// the caller, as each reader sees them in its own form: code page 437
// bytes in the console's grid, the terminal's Unicode characters through a
// pty, the ASCII look-alikes where the locale has no UTF-8.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> menuStartRows(const std::string& arrow, const std::string& square)
{
    const std::string on = " (" + square + ") ";
    return {
        "Korvid",
        "===========================",
        "v1.01 - 30th of November, 1996",
        "Cheat menu option editor",
        "",
        arrow + "(" + square + ") Demo           8 bytes            Bytes free: 0",
        on + "Spell Book    14 bytes",
        on + "Information   15 bytes            Up/Down to move cursor",
        on + "Enemy Caster  16 bytes            Enter to select/unselect",
        on + "Time           8 bytes",
        on + "Key            7 bytes            C to clear all options",
        on + "Staff          9 bytes            D for default options",
        on + "Call Guards   15 bytes            N for new options",
        on + "Blow up!      12 bytes",
        on + "Kill me       11 bytes            Esc to quit without saving",
        on + "EndGame       11 bytes            S to save and quit",
        on + "Jump ahead.   15 bytes",
        " ( ) Create        10 bytes            It would be a good idea to backup the",
        " ( ) Destroy       11 bytes            file USECODE\\EUSECODE.FLX",
        " ( ) Give           8 bytes",
        " ( ) Take           8 bytes",
        " ( ) Contents      12 bytes",
        "",
        "",
        "",
    };
}
