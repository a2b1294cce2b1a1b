// How a Windows command line reaches the archive: split into arguments by
// the C runtime's rules and the one addition for a quoted folder that ends
// with a backslash, carried as UTF-8 and made a path again without losing
// a character, for folders named outside the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "app/CommandLine.h"
#include "archive/Archive.h"
#include "platform/ArchiveFile.h"
#include "platform/windows/CommandLineText.h"
#include "winapi/SystemText.h"

namespace fs = std::filesystem;

namespace {

struct SplitCase {
    std::wstring line;
    std::vector<std::wstring> arguments;
};

std::vector<std::wstring> splitWith(const std::wstring& line, const std::set<std::wstring>& existing)
{
    return Platform::splitCommandLine(line,
                                      [&](const std::wstring& text) { return existing.contains(text); });
}

std::string shown(const std::wstring& line)
{
    return WinApi::utf8FromWide(line);
}

// Where nothing ends with a backslash before a quote, the C runtime's own
// reading, whatever the file system holds.
TEST(WindowsCommandLine, ArgumentsAreReadAsTheCRuntimeReadsThem)
{
    const SplitCase cases[] = {
        {L"KORVID.EXE", {}},
        {L"KORVID.EXE   ", {}},
        {L"\"C:\\Program Files\\Korvid\\KORVID.EXE\" --list", {L"--list"}},
        {L"KORVID.EXE --list\t \"C:\\Games\\My Game\"", {L"--list", L"C:\\Games\\My Game"}},
        {L"KORVID.EXE C:\\Games\\U8\\", {L"C:\\Games\\U8\\"}},
        {L"KORVID.EXE \"C:\\Games\\My Game\\\\\"", {L"C:\\Games\\My Game\\"}},
        {L"KORVID.EXE \"ab\\\"c\" \"\\\\\" d", {L"ab\"c", L"\\", L"d"}},
        {L"KORVID.EXE a\\\\\\\"b c", {L"a\\\"b", L"c"}},
        {L"KORVID.EXE a\\\\\\b", {L"a\\\\\\b"}},
        {L"KORVID.EXE a\"b\"\" c d", {L"ab\" c d"}},
        {L"KORVID.EXE \"say \\\"hi\\\" now\"", {L"say \"hi\" now"}},
        {L"KORVID.EXE \"\" x", {L"", L"x"}},
        // A quote of the text outside quotes ends nothing.
        {L"KORVID.EXE C:\\x\\\" y", {L"C:\\x\"", L"y"}},
        // Names outside the ANSI code page are characters like any other.
        {L"KORVID.EXE \"C:\\\u0418\u0433\u0440\u044b\" \u30b2\u30fc\u30e0",
         {L"C:\\\u0418\u0433\u0440\u044b", L"\u30b2\u30fc\u30e0"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(splitWith(c.line, {}), c.arguments) << shown(c.line);
}

// "C:\Games\My Game\", as Explorer's "Copy as path" and a shell's completion
// give a folder: the quote after the backslash closes the argument.
TEST(WindowsCommandLine, AQuotedFolderEndingInABackslashIsThatFolder)
{
    const SplitCase cases[] = {
        {L"KORVID.EXE \"C:\\Games\\My Game\\\"", {L"C:\\Games\\My Game\\"}},
        {L"KORVID.EXE \"C:\\Games\\My Game\\\" --list", {L"C:\\Games\\My Game\\", L"--list"}},
        {L"KORVID.EXE --undo \"C:\\Games\\My Game\\\"\t", {L"--undo", L"C:\\Games\\My Game\\"}},
        {L"KORVID.EXE \"C:\\\"", {L"C:\\"}},
        {L"KORVID.EXE \"C:\\\u0418\u0433\u0440\u044b\\\"", {L"C:\\\u0418\u0433\u0440\u044b\\"}},
        // Only before a blank or the end: a quote of the text inside the name stays.
        {L"KORVID.EXE \"C:\\a\\\"b\\\"", {L"C:\\a\"b\\"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(splitWith(c.line, {}), c.arguments) << shown(c.line);

    // Where the C runtime's reading names something after all, it stands.
    EXPECT_EQ(splitWith(L"KORVID.EXE \"odd\\\"", {L"odd\""}), std::vector<std::wstring>{L"odd\""});
    EXPECT_EQ(splitWith(L"KORVID.EXE \"odd\\\" x\"", {L"odd\" x"}), std::vector<std::wstring>{L"odd\" x"});
}

// Game folders named in Cyrillic and in CJK, neither of which the ANSI code
// page 1252 can spell, each holding the archive or not.
struct UnicodeFolders : testing::Test {
    fs::path top;
    fs::path cyrillic;   // holds USECODE\EUSECODE.FLX
    fs::path cjk;        // holds nothing

    void SetUp() override
    {
        top = fs::temp_directory_path() / ("korvid-unicode-" + std::to_string(GetCurrentProcessId()));
        cyrillic = top / L"\u0418\u0433\u0440\u044b";
        cjk = top / L"\u30b2\u30fc\u30e0";
        fs::create_directories(cyrillic / "USECODE");
        fs::create_directories(cjk);
        HANDLE file = CreateFileW((cyrillic / "USECODE" / "EUSECODE.FLX").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(file);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
};

// The folder as the command line's UTF-8 text gives it leads to the archive.
TEST_F(UnicodeFolders, AFolderNamedInTheArgumentsIsFound)
{
    for (const fs::path& folder : {cyrillic, cjk, cyrillic / "USECODE"}) {
        const std::string text = WinApi::utf8FromWide(folder.wstring());
        EXPECT_EQ(Platform::pathFromText(text).wstring(), folder.wstring()) << text;
        CommandRequest request;
        request.folder = text;
        EXPECT_EQ(Platform::archiveExists(gameFolderOf(request)), folder != cjk) << text;
    }
}

// Run in such a folder, the note on the missing archive names it whole.
TEST_F(UnicodeFolders, TheCurrentFolderIsNamedWhole)
{
    const fs::path before = fs::current_path();
    ASSERT_TRUE(SetCurrentDirectoryW(cjk.c_str())) << GetLastError();
    const std::string reason = missingArchiveReason(".");
    SetCurrentDirectoryW(before.c_str());
    const std::string name = WinApi::utf8FromWide(cjk.wstring());
    EXPECT_NE(reason.find(" in " + name + " "), std::string::npos) << reason;
}

}   // namespace
