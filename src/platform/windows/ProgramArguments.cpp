// The arguments on Windows, from the wide command line: the C runtime's
// argv is made in the ANSI code page, where a folder named in Cyrillic or
// CJK arrives as question marks.
#include "platform/ProgramArguments.h"

#include <filesystem>

#include <windows.h>

#include "platform/ArchiveFile.h"
#include "platform/windows/CommandLineText.h"
#include "winapi/SystemText.h"

namespace Platform {

std::vector<std::string> programArguments(int, char**)
{
    const wchar_t* line = GetCommandLineW();
    const auto namesEntry = [](const std::wstring& text) {
        const EntryKind kind = entryKind(std::filesystem::path(text));
        return kind == EntryKind::Folder || kind == EntryKind::RegularFile;
    };
    std::vector<std::string> arguments;
    for (const std::wstring& argument : splitCommandLine(line != nullptr ? line : L"", namesEntry))
        arguments.push_back(WinApi::utf8FromWide(argument));
    return arguments;
}

}   // namespace Platform
