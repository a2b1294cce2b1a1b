// What KORVID.EXE says and how it reaches the archive, on Windows: the
// long form of a path, a game folder past 260 characters, a folder entry
// whose name is not valid UTF-16, why a write is refused, and every text a
// player reads in Windows' own words.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "app/CommandLine.h"
#include "app/ProgramFlow.h"
#include "archive/Archive.h"
#include "archive/MenuPatch.h"
#include "platform/ArchiveFile.h"
#include "platform/PlatformText.h"
#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;
using Platform::ArchiveAccess;

namespace {

TEST(WindowsPaths, FullPathsTakeTheLongForm)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Games\\U8", L"\\\\?\\C:\\Games\\U8"},
        {L"d:/games/u8", L"\\\\?\\d:\\games\\u8"},
        {L"Z:\\", L"\\\\?\\Z:\\"},
        {L"\\\\server\\share\\U8", L"\\\\?\\UNC\\server\\share\\U8"},
        {L"//server/share/U8", L"\\\\?\\UNC\\server\\share\\U8"},
        // Already long, a device, or not full: as they are.
        {L"\\\\?\\C:\\Games", L"\\\\?\\C:\\Games"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},
        {L"Games\\U8", L"Games\\U8"},
        {L"C:Games", L"C:Games"},
        {L"", L""},
    };
    for (const auto& [given, longForm] : cases)
        EXPECT_EQ(Platform::longFormPath(given), longForm) << WinApi::utf8FromWide(given);
}

TEST(WindowsPaths, SystemPathIsFullAndLong)
{
    const fs::path here = fs::current_path();
    const std::wstring made = Platform::systemPath("USECODE").wstring();
    EXPECT_EQ(made, Platform::longFormPath((here / "USECODE").wstring()));
    EXPECT_EQ(made.rfind(L"\\\\?\\", 0), 0u);
}

// A folder entry named with a lone surrogate has no UTF-8 form.
TEST(WindowsPaths, NamesThatAreNotUtf16HaveNoEntryName)
{
    EXPECT_EQ(Platform::entryName(fs::path(L"USECODE")), std::optional<std::string>("USECODE"));
    EXPECT_EQ(Platform::entryName(fs::path(L"\u00e9t\u00e9")),
              std::optional<std::string>("\xc3\xa9t\xc3\xa9"));
    for (const std::wstring& name :
         {std::wstring(L"a") + wchar_t(0xD800) + L"b", std::wstring(1, wchar_t(0xDC00)),
          std::wstring(L"USECODE") + wchar_t(0xDBFF)})
        EXPECT_EQ(Platform::entryName(fs::path(name)), std::nullopt);
}

// A game folder whose path is longer than the old limit of 260 characters.
// Made and removed with Win32 calls on the long form: the C library's own
// file calls, which std::filesystem uses, stop at the limit.
struct LongGameFolder : testing::Test {
    fs::path top;
    std::vector<fs::path> folders;   // top first
    fs::path game;
    fs::path archive;

    void SetUp() override
    {
        top = fs::temp_directory_path() / ("korvid-long-" + std::to_string(GetCurrentProcessId()));
        game = top;
        folders.push_back(top);
        while (game.wstring().size() < 300)
            folders.push_back(game /= std::wstring(40, L'g'));
        folders.push_back(game / "USECODE");
        for (const fs::path& folder : folders)
            ASSERT_TRUE(CreateDirectoryW(Platform::systemPath(folder).c_str(), nullptr)) << GetLastError();
        archive = game / "USECODE" / "EUSECODE.FLX";
        HANDLE file = CreateFileW(Platform::systemPath(archive).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        const std::string bytes(1000, 'x');
        DWORD put = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
        CloseHandle(file);
        ASSERT_EQ(put, bytes.size());
    }
    void TearDown() override
    {
        DeleteFileW(Platform::systemPath(archive).c_str());
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            EXPECT_TRUE(RemoveDirectoryW(Platform::systemPath(*folder).c_str())) << GetLastError();
    }
    std::string onDisk() const
    {
        std::string bytes(1000, '\0');
        HANDLE file = CreateFileW(Platform::systemPath(archive).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        CloseHandle(file);
        bytes.resize(got);
        return bytes;
    }
};

TEST_F(LongGameFolder, TheArchiveIsFoundOpenedAndWritten)
{
    ASSERT_GE(game.wstring().size(), 300u);
    const std::optional<fs::path> found = Platform::searchArchive(game).path;
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, archive);
    EXPECT_TRUE(Platform::archiveExists(game));
    // The folder's entries, which the lookup in any letter case reads.
    EXPECT_EQ(Platform::folderEntryNames(game), std::vector<std::string>{"USECODE"});
    EXPECT_EQ(Platform::folderEntryNames(game / "USECODE"), std::vector<std::string>{"EUSECODE.FLX"});
    EXPECT_EQ(Platform::entryKind(game), Platform::EntryKind::Folder);
    Platform::ArchiveOpenResult opened = Platform::openArchive(*found, Platform::OpenPurpose::Patch);
    ASSERT_TRUE(opened.file) << opened.error.text;
    EXPECT_EQ(opened.facts.access, ArchiveAccess::ReadWrite);
    EXPECT_EQ(opened.facts.length, 1000);
    const std::uint8_t bytes[] = {'K', 'V'};
    EXPECT_FALSE(Platform::writeArchiveAt(*opened.file, 10, bytes).error);
    EXPECT_FALSE(Platform::closeArchive(std::move(opened.file)));
    EXPECT_EQ(onDisk().substr(8, 4), "xxKV");
}

// The same folder reached by a relative path from the current folder: the
// path the program is given when it runs in the game's folder.
TEST_F(LongGameFolder, TheArchiveIsFoundFromTheCurrentFolder)
{
    const fs::path before = fs::current_path();
    ASSERT_TRUE(SetCurrentDirectoryW(game.c_str())) << GetLastError();
    const std::optional<fs::path> found = Platform::searchArchive(".").path;
    Platform::ArchiveOpenResult opened;
    if (found)
        opened = Platform::openArchive(*found, Platform::OpenPurpose::Read);
    SetCurrentDirectoryW(before.c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::path(".") / "USECODE" / "EUSECODE.FLX");
    EXPECT_TRUE(opened.file) << opened.error.text;
}

// The attributes and what the open for writing gave, to how the archive can
// be written and what the closing note tells the player.
TEST(WindowsWriteRefusal, AttributesAndErrorsGiveTheReason)
{
    struct Case {
        DWORD attributes;
        DWORD code;
        std::optional<ArchiveAccess> access;
        std::vector<std::string_view> says;
    };
    const Case cases[] = {
        {FILE_ATTRIBUTE_ARCHIVE, ERROR_SUCCESS, ArchiveAccess::ReadWrite, {}},
        {FILE_ATTRIBUTE_READONLY,
         ERROR_SUCCESS,
         ArchiveAccess::ReadOnlyFile,
         {"read-only attribute", "attrib -r"}},
        // The attribute is the first refusal even where the rights refuse too.
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
         ERROR_ACCESS_DENIED,
         ArchiveAccess::ReadOnlyFile,
         {"read-only attribute"}},
        // The game under Program Files: the folder's rights.
        {FILE_ATTRIBUTE_ARCHIVE,
         ERROR_ACCESS_DENIED,
         ArchiveAccess::ReadOnlyDenied,
         {"is protected", "copy the game folder elsewhere", "as administrator"}},
        {FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED, ArchiveAccess::ReadOnlyDenied, {"is protected"}},
        {FILE_ATTRIBUTE_ARCHIVE, ERROR_WRITE_PROTECT, ArchiveAccess::ReadOnlyFileSystem, {"write-protected"}},
        // Errors that refuse no writing: the open reports them.
        {FILE_ATTRIBUTE_ARCHIVE, ERROR_SHARING_VIOLATION, std::nullopt, {}},
        {FILE_ATTRIBUTE_ARCHIVE, ERROR_FILE_NOT_FOUND, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << c.attributes << ", error " << c.code);
        const std::optional<ArchiveAccess> access = Platform::writeAccessFor(c.attributes, c.code);
        EXPECT_EQ(access, c.access);
        if (!access)
            continue;
        WriteRefusal refusal;
        refusal.access = *access;
        const std::string reason = writeRefusedReason("USECODE\\EUSECODE.FLX", refusal);
        EXPECT_EQ(reason.empty(), *access == ArchiveAccess::ReadWrite) << reason;
        for (std::string_view words : c.says)
            EXPECT_NE(reason.find(words), std::string::npos) << reason;
        if (*access != ArchiveAccess::ReadOnlyDenied) {
            EXPECT_EQ(reason.find("is protected"), std::string::npos) << reason;
        }
    }
}

// What a POSIX text would say that a Windows player cannot use: a forward
// slash in a path (the one "/?" names the help), POSIX commands, the
// manual page, job control and the mode bits.
std::vector<std::string> posixWordsIn(std::string text)
{
    for (std::size_t at = text.find("/?"); at != std::string::npos; at = text.find("/?", at))
        text.replace(at, 2, "  ");
    std::vector<std::string> found;
    for (std::string_view word :
         {"/", "cp ", "chmod", "man ", "Ctrl-Z", "mount", "mode bits", "mode 0", "ulimit"})
        if (text.find(word) != std::string::npos)
            found.emplace_back(word);
    return found;
}

TEST(WindowsTexts, EveryTextSpeaksWindows)
{
    std::vector<std::pair<std::string, std::string>> texts = {
        {"help", usageText()},
        {"refusal", refusalText("--bad", false)},
        {"second folder", refusalText("D:\\Other", true)},
        {"missing archive", missingArchiveReason("C:\\Games\\U8\\.")},
        {"shown path", shownArchivePath("C:\\Games\\U8", "C:\\Games\\U8/usecode/EUSECODE.FLX")},
        {"locked", lockedReason("USECODE\\EUSECODE.FLX", {})},
        {"write failed", writeFailedReason("USECODE\\EUSECODE.FLX", 0, "The device is not ready", true)},
        {"write stopped", writeFailedReason("USECODE\\EUSECODE.FLX", 60, "", false)},
    };
    for (ArchiveAccess access :
         {ArchiveAccess::ReadOnlyFile, ArchiveAccess::ReadOnlyDenied, ArchiveAccess::ReadOnlyFileSystem}) {
        WriteRefusal refusal;
        refusal.access = access;
        refusal.mode = 0444;
        refusal.owner = 1000;
        texts.emplace_back("refused", writeRefusedReason("USECODE\\EUSECODE.FLX", refusal));
    }
    for (const auto& [what, text] : texts) {
        EXPECT_FALSE(text.empty()) << what;
        EXPECT_EQ(posixWordsIn(text), std::vector<std::string>{}) << what << ":\n" << text;
    }
    EXPECT_EQ(texts[3].second, "no USECODE\\EUSECODE.FLX in C:\\Games\\U8 (any letter case counts)");
    // Below a game folder given on the command line, that folder first.
    EXPECT_EQ(texts[4].second, "C:\\Games\\U8\\usecode\\EUSECODE.FLX");
    EXPECT_NE(texts[7].second.find("(copy YOUR-COPY USECODE\\EUSECODE.FLX)"), std::string::npos);
    EXPECT_NE(usageText().find("  -h, --help, /? show this text\n"), std::string::npos);
    EXPECT_NE(usageText().find("copy USECODE\\EUSECODE.FLX EUSECODE.FLX.orig"), std::string::npos);
}

TEST(WindowsTexts, SlashQuestionMarkAsksForTheHelp)
{
    for (std::string_view argument : {"/?", "--help", "-h"}) {
        const std::string_view arguments[] = {"--list", argument};
        EXPECT_EQ(parseCommandLine(arguments).action, CommandAction::Help) << argument;
    }
    // Any other word is a game folder: "/h" is \h on the current drive.
    const std::string_view other[] = {"/h"};
    EXPECT_EQ(parseCommandLine(other).action, CommandAction::Run);
    EXPECT_EQ(parseCommandLine(other).folder, "/h");
}

}   // namespace
