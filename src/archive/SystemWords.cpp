#include "archive/SystemWords.h"

#include <cstdio>

#include "platform/PlatformText.h"

namespace {

using Platform::ArchiveAccess;

std::string octal(std::uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Where mode bits and owners refuse writes.
std::string modeBitsReason(const std::string& shown, const WriteRefusal& refusal)
{
    const bool owned = refusal.user == refusal.owner;
    const std::string owner =
        refusal.ownerName.empty() ? "user " + std::to_string(refusal.owner) : refusal.ownerName;
    switch (refusal.access) {
    case ArchiveAccess::ReadOnlyFileSystem:
        return shown + " is on a file system mounted read-only; mount it for writing to save";
    case ArchiveAccess::ReadOnlyFile:
        // Only the owner (or the superuser) may change the mode bits.
        if (owned || refusal.user == 0)
            return shown + " is read-only; make it writable to save";
        return shown + " is read-only and belongs to " + owner + "; only its owner can make it writable";
    case ArchiveAccess::ReadOnlyDenied:
        if (!owned)
            return shown + " belongs to " + owner + " and this user may not write it (mode " +
                   octal(refusal.mode) + "); save as " + owner + " or change its owner";
        if ((refusal.mode & 0200) == 0)
            return shown + " is not writable by its owner (mode " + octal(refusal.mode) +
                   "); make it writable to save (chmod u+w " + shown + ")";
        return "writing " + shown + " is refused to this user by a rule beyond its mode bits (mode " +
               octal(refusal.mode) + "), such as an access list or a security policy";
    case ArchiveAccess::ReadWrite: break;
    }
    return {};
}

// Where the read-only attribute and the folder's rights refuse writes.
std::string attributeReason(const std::string& shown, const WriteRefusal& refusal)
{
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

}   // namespace

const PlatformWords& platformWords()
{
    static const PlatformWords words = [] {
        const Platform::SystemFacts& facts = Platform::systemFacts();
        return PlatformWords{
            std::string("USECODE") + facts.separator + "EUSECODE.FLX",
            facts.copyCommand,
            facts.helpSwitch,
            facts.jobControl ? "Ctrl-Z suspends" : "",
            facts.manualPage ? "man korvid (from a source tree: man -l doc/korvid.1)"
                             : "README.txt, in the ZIP that KORVID.EXE came in",
        };
    }();
    return words;
}

std::string writeRefusedReason(std::string_view shownPath, const WriteRefusal& refusal)
{
    const std::string shown(shownPath);
    return Platform::systemFacts().modeBits ? modeBitsReason(shown, refusal)
                                            : attributeReason(shown, refusal);
}
