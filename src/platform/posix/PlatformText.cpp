#include "platform/PlatformText.h"

#include <cstdio>

namespace Platform {

namespace {

std::string octal(std::uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}   // namespace

const PlatformWords& platformWords()
{
    static const PlatformWords words{
        "USECODE/EUSECODE.FLX",
        "cp",
        "",
        "Ctrl-Z suspends",
        "man korvid (from a source tree: man -l doc/korvid.1)",
    };
    return words;
}

std::string writeRefusedReason(std::string_view shownPath, const WriteRefusal& refusal)
{
    const std::string shown(shownPath);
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

}   // namespace Platform
