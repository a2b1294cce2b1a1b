// Korvid: chooses which options the game's cheat menu offers, and writes
// the choice into the cheat-menu script of USECODE\EUSECODE.FLX in place.
// Run from the game's directory; it reads no arguments or settings.
#include <unistd.h>

#include "app/ProgramFlow.h"
#include "archive/Archive.h"
#include "console/Console.h"
#include "menu/MenuEditor.h"

int main()
{
    Console::Terminal term = Console::open(STDIN_FILENO, STDOUT_FILENO);

    if (!archiveExists()) {
        reportMissingArchive(term);
        Console::normalEnd(term);
    }

    LocateResult located = locateMenuScript();
    if (located.fault)
        Console::fatalStop(term, *located.fault);

    std::string_view result = resultReadError;
    if (located.target) {
        if (!isExpectedRelease(*located.target) && !confirmUnexpectedRelease(term))
            Console::normalEnd(term);
        result = runMenuEditor(term, *located.target);
    }
    showClosingScreen(term, result);
    Console::normalEnd(term);
}
