// The few words of the program's texts that differ between systems, made
// from the facts the file seam gives (platform/PlatformText.h), and the
// reason a write is refused, which differs more. The shared texts (the
// help, the closing notes) ask for them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ArchiveFile.h"

struct PlatformWords {
    std::string archivePath;        // USECODE/EUSECODE.FLX, with the system's separator
    std::string_view copyCommand;   // the command that copies a file, as typed: "cp", "copy"
    std::string_view helpSwitch;    // a way to ask for the help beside -h and --help; "" when none
    // The key that suspends the program, as the help names it ("Ctrl-Z
    // suspends"); "" where the system has no job control.
    std::string_view suspendKey;
    std::string_view manual;   // where the manual is, as the help's last line says it
};
const PlatformWords& platformWords();

// What the closing note says when the archive could not be opened for
// writing. `mode` and `owner` are the file's permission bits and owning
// user; `ownerName` names that user ("" when unknown); `user` is the user
// the program runs as (0 the superuser, whom no mode bits stop except the
// read-only attribute). On Windows only `access` counts.
struct WriteRefusal {
    Platform::ArchiveAccess access = Platform::ArchiveAccess::ReadOnlyFile;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::string ownerName;
    std::uint32_t user = 0;
};
// The note for `refusal`, naming the file as shownPath, with what the user
// can do about it on this system. Empty for ReadWrite.
std::string writeRefusedReason(std::string_view shownPath, const WriteRefusal& refusal);
