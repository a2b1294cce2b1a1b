// The save journal's seam on Windows: the folder under %LOCALAPPDATA%, a
// write that makes the folders and cuts the file after it, the done mark
// in place, the listing and the removal, and the identity through a path
// that the save's last check reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/ArchiveFile.h"
#include "platform/JournalFile.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Points LOCALAPPDATA at a fresh folder for each test, so that the journal calls work there and
// not in the user's own folder.
struct JournalFolder : testing::Test {
    fs::path dir;
    std::wstring savedLocal;
    bool hadLocal = false;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvid-journal-" + std::to_string(GetCurrentProcessId()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        wchar_t value[32768];
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, 32768);
        // The call returns 0 for a variable that is missing or empty, and the size it needs when
        // the buffer is too small; only a length below the buffer's size means that the value was
        // copied.
        hadLocal = length > 0 && length < 32768;
        if (hadLocal)
            savedLocal = value;
        // Comes after the old value is saved, which it overwrites.
        setLocal(dir.wstring());
    }

    void TearDown() override
    {
        if (hadLocal)
            setLocal(savedLocal);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Both the process's block and the C library's copy, which _wgetenv reads.
    static void setLocal(const std::wstring& value)
    {
        // An empty value removes the variable: a null pointer does it here, an empty string in the
        // C library's call.
        SetEnvironmentVariableW(L"LOCALAPPDATA", value.empty() ? nullptr : value.c_str());
        _wputenv_s(L"LOCALAPPDATA", value.c_str());
    }
};

TEST_F(JournalFolder, LiesUnderLocalAppData)
{
    EXPECT_EQ(Platform::journalFolder().folder, dir / "Korvid");
    setLocal(L"");
    const Platform::JournalPlace none = Platform::journalFolder();
    // Without the variable there is no fallback folder: the place is empty and the reason names
    // what is missing.
    EXPECT_TRUE(none.folder.empty());
    EXPECT_NE(none.why.find("LOCALAPPDATA"), std::string::npos);
}

TEST_F(JournalFolder, WritesCutsMarksListsAndRemoves)
{
    // SetUp made only the outer folder, so the Korvid folder in this path doesn't exist until the
    // first write.
    const fs::path file = Platform::journalFolder().folder / "archive-0123456789abcdef.journal";
    EXPECT_TRUE(Platform::readJournalFile(file).bytes.empty()) << "a file not there reads as empty";
    EXPECT_FALSE(Platform::readJournalFile(file).error);

    const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_FALSE(Platform::writeJournalFile(file, 0, first)) << "the folders are made";
    EXPECT_EQ(Platform::readJournalFile(file).bytes, first);
    // Written at 3 and cut after it.
    ASSERT_FALSE(Platform::writeJournalFile(file, 3, Bytes{9, 9}));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, (Bytes{1, 2, 3, 9, 9}));
    // Unlike a write, a mark replaces one byte and cuts nothing: the three bytes after it stay.
    ASSERT_FALSE(Platform::markJournalFile(file, 1, 'D'));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, (Bytes{1, 'D', 3, 9, 9}));
    // Cut at 2: the records from there dropped.
    ASSERT_FALSE(Platform::writeJournalFile(file, 2, {}));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, (Bytes{1, 'D'}));

    // A second file in the same folder, which the listing has to leave out. The temporary stream
    // closes it at once.
    std::ofstream(file.parent_path() / "other.txt") << "not a journal";
    const auto listed = Platform::listJournalFiles(file.parent_path());
    // An ASSERT, because the next lines index the first entry.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path.filename(), file.filename());
    EXPECT_EQ(listed[0].size, 2);

    EXPECT_FALSE(Platform::removeJournalFile(file));
    EXPECT_FALSE(Platform::removeJournalFile(file)) << "a file already gone counts as removed";
    EXPECT_TRUE(Platform::listJournalFiles(file.parent_path()).empty());
}

TEST_F(JournalFolder, IdentityThroughThePathFollowsTheFile)
{
    const fs::path a = dir / "a.flx";
    const fs::path b = dir / "b.flx";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    const auto identityA = Platform::identityAt(a);
    ASSERT_TRUE(identityA.has_value());
    EXPECT_EQ(Platform::identityAt(a), identityA);
    EXPECT_NE(Platform::identityAt(b), identityA);
    // The file that was b now stands under the name a. The path is unchanged, so only an identity
    // taken from the file itself, not from its name, can tell the two apart.
    ASSERT_TRUE(MoveFileExW(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_NE(Platform::identityAt(a), identityA) << "another file under the name";
    EXPECT_FALSE(Platform::identityAt(dir / "none.flx").has_value());
}

}   // namespace
