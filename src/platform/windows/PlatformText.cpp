#include "platform/PlatformText.h"

namespace Platform {

const PlatformWords& platformWords()
{
    // No job control: Ctrl-Z is an ordinary key. No manual page either:
    // README.txt comes in the ZIP beside KORVID.EXE.
    static const PlatformWords words{
        "USECODE\\EUSECODE.FLX", "copy", "/?", "", "README.txt, beside KORVID.EXE",
    };
    return words;
}

std::string writeRefusedReason(std::string_view shownPath, const WriteRefusal& refusal)
{
    const std::string shown(shownPath);
    switch (refusal.access) {
    case ArchiveAccess::ReadOnlyFileSystem:
        return shown + " is on a write-protected disk; copy the game folder to a writable disk to save";
    case ArchiveAccess::ReadOnlyFile:
        return shown + " has the read-only attribute; clear it to save (attrib -r " + shown + ")";
    case ArchiveAccess::ReadOnlyDenied:
        // The folder's access rights, as Windows sets them for Program
        // Files: only an administrator may change files there.
        return "the folder of " + shown +
               " is protected: Windows lets only an administrator change files there (as under Program "
               "Files); copy the game folder elsewhere (such as Documents) and run Korvid there, or run "
               "Korvid as administrator";
    case ArchiveAccess::ReadWrite: break;
    }
    return {};
}

}   // namespace Platform
