// What the program's texts must know of the system they run on, as facts:
// how a path is written, the command that copies a file, the system's own
// way to ask for help, whether the keyboard can suspend a program, where
// the manual is, and what keeps a file from being written. The sentences
// made of them are the layers' above (archive/SystemWords.h). One
// implementation per platform, beside its file seam.
#pragma once

#include <string_view>

namespace Platform {

struct SystemFacts {
    char separator = '/';           // between a path's folders
    std::string_view copyCommand;   // the command that copies a file, as typed: "cp", "copy"
    std::string_view helpSwitch;    // a way to ask for the help beside -h and --help; "" when none
    bool jobControl = false;        // the suspend key (Ctrl-Z) stops a program
    bool manualPage = false;        // the manual is a manual page; else README.txt, in the ZIP
    // A write is refused by a file's mode bits and owner and by a read-only
    // mount; else (Windows) by the read-only attribute, the folder's access
    // rights and a write-protected disk.
    bool modeBits = false;
};
const SystemFacts& systemFacts();

}   // namespace Platform
