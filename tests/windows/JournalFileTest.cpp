// The save journal's seam on Windows: the folder under %LOCALAPPDATA%, a
// write that makes the folders and cuts the file after it, the done mark
// in place, the listing and the removal, and the identity through a path
// that the save's last check reads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "ArchiveBytes.h"
#include "archive/SaveJournal.h"
#include "core/JournalRecord.h"
#include "core/MenuScript.h"
#include "core/OptionBlock.h"
#include "platform/ArchiveFile.h"
#include "platform/JournalFile.h"
#include "platform/windows/SystemError.h"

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
    const fs::path file = Platform::journalFolder().folder / "archive-0123456789abcdef.journal";
    EXPECT_TRUE(Platform::readJournalFile(file).bytes.empty()) << "a file not there reads as empty";
    EXPECT_FALSE(Platform::readJournalFile(file).error);

    ASSERT_FALSE(Platform::makeJournalFolder(Platform::journalFolder()));
    const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_FALSE(Platform::writeJournalFile(file, 0, first));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, first);
    // Written at 3 and cut after it.
    ASSERT_FALSE(Platform::writeJournalFile(file, 3, Bytes{9, 9}));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, (Bytes{1, 2, 3, 9, 9}));
    ASSERT_FALSE(Platform::markJournalFile(file, 1, 'D', Platform::JournalMark::Flushed));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, (Bytes{1, 'D', 3, 9, 9}));
    // Cut at 2: the records from there dropped.
    ASSERT_FALSE(Platform::writeJournalFile(file, 2, {}));
    EXPECT_EQ(Platform::readJournalFile(file).bytes, (Bytes{1, 'D'}));

    std::ofstream(file.parent_path() / "other.txt") << "not a journal";
    const auto listed = Platform::listJournalFiles(file.parent_path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path.filename(), file.filename());
    EXPECT_EQ(listed[0].size, 2);

    EXPECT_FALSE(Platform::removeJournalFile(file));
    EXPECT_FALSE(Platform::removeJournalFile(file)) << "a file already gone counts as removed";
    EXPECT_TRUE(Platform::listJournalFiles(file.parent_path()).empty());
}

// What stands in the way of the folder is named as it is: a file where the
// folder should be, or a %LOCALAPPDATA% that does not exist, which is never
// made.
TEST_F(JournalFolder, WhatKeepsTheFolderFromBeingMadeIsNamed)
{
    std::ofstream(dir / "Korvid") << "a file";
    const Platform::JournalMake blocked = Platform::makeJournalFolder(Platform::journalFolder());
    EXPECT_TRUE(blocked.notAFolder);
    EXPECT_EQ(blocked.blocked, dir / "Korvid");
    EXPECT_EQ(blocked.error.text.find("Bad unit"), std::string::npos) << blocked.error.text;

    setLocal((dir / "gone").wstring());
    const Platform::JournalMake noHome = Platform::makeJournalFolder(Platform::journalFolder());
    EXPECT_TRUE(noHome.noHome);
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// The folder's lock keeps out a second holder, through another handle,
// until the first lets go; a reader of a folder with no lock file makes
// none.
TEST_F(JournalFolder, LockKeepsOutASecondHolder)
{
    const Platform::JournalPlace place = Platform::journalFolder();
    ASSERT_FALSE(Platform::makeJournalFolder(place));
    Platform::JournalLock look = Platform::lockJournalFolder(place.folder, Platform::JournalLockKind::Shared,
                                                             std::chrono::milliseconds(0));
    EXPECT_TRUE(look.held);
    EXPECT_FALSE(fs::exists(place.folder / "lock"));
    look.held.reset();
    Platform::JournalLock first = Platform::lockJournalFolder(
        place.folder, Platform::JournalLockKind::Exclusive, std::chrono::milliseconds(0));
    ASSERT_TRUE(first.held);
    const Platform::JournalLock second = Platform::lockJournalFolder(
        place.folder, Platform::JournalLockKind::Exclusive, std::chrono::milliseconds(50));
    EXPECT_TRUE(second.busy);
    EXPECT_FALSE(second.held);
    first.held.reset();
    EXPECT_TRUE(Platform::lockJournalFolder(place.folder, Platform::JournalLockKind::Exclusive,
                                            std::chrono::milliseconds(0))
                    .held);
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

namespace {

// A small archive of the expected layout, its menu the default options.
Bytes smallArchive()
{
    constexpr std::int32_t script = 12000;
    Bytes bytes(script + MenuScript::expectedScriptSize, 0);
    putLittleEndian(bytes, MenuScript::entryCountPosition, MenuScript::expectedEntryCount, 2);
    putLittleEndian(bytes, MenuScript::recordPosition, script, 4);
    putLittleEndian(bytes, MenuScript::recordPosition + 4, MenuScript::expectedScriptSize, 4);
    const Bytes block = blockOf(initDefault());
    std::copy(block.begin(), block.end(), bytes.begin() + script + MenuScript::blockOffset);
    bytes[script + MenuScript::countOffset] = 13;
    return bytes;
}

Bytes readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}   // namespace

// A save cut off part-way through the game folder as one letter case gives
// it is put back by a start that names the folder in another: the journal
// knows the file by its volume and file index, not by the path's letters.
TEST_F(JournalFolder, SaveCutOffIsSettledThroughAnotherLetterCase)
{
    const fs::path game = dir / "Game";
    fs::create_directories(game / "USECODE");
    const fs::path archive = game / "USECODE" / "EUSECODE.FLX";
    const Bytes original = smallArchive();
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));

    JournalRecord record;
    record.identity = Platform::identityAt(archive).value();
    record.offset = 12000 + MenuScript::blockOffset;
    std::copy(original.begin() + record.offset, original.begin() + record.offset + 152,
              record.before.begin());
    MenuSelection cleared = initDefault();
    presetClear(cleared);
    const auto range = buildSaveRange(buildOptionBlock(cleared, optionTable), {0, 0}, 1);
    std::copy(range.begin(), range.end(), record.after.begin());
    const Platform::JournalPlace place = Platform::journalFolder();
    ASSERT_FALSE(Platform::makeJournalFolder(place));
    Bytes journal = encodeJournalHeader(Platform::journalKeyPath(archive));
    const Bytes encoded = encodeJournalRecord(record);
    journal.insert(journal.end(), encoded.begin(), encoded.end());
    ASSERT_FALSE(Platform::writeJournalFile(place.folder / "archive-00000000000000aa.journal", 0, journal));
    // Torn: the first half as the save wrote it.
    Bytes torn = original;
    std::copy(record.after.begin(), record.after.begin() + 76, torn.begin() + record.offset);
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(torn.data()), static_cast<std::streamsize>(torn.size()));

    const SettleReport settled = settleInterruptedSave(dir / "GAME");
    EXPECT_NE(settled.note.find("was cut off part-way; the menu from before that save was put back"),
              std::string::npos)
        << settled.note;
    EXPECT_EQ(readAll(archive), original);
}

// A journal folder that is a reparse point (a junction, a mount point, a
// symbolic link) is told as a link, which the journal never trusts. Wine
// shows no reparse point through the attributes, so the reading of them
// is what is tried.
TEST(JournalFacts, AReparsePointIsALink)
{
    using Platform::journalFactsOf;
    EXPECT_FALSE(journalFactsOf(INVALID_FILE_ATTRIBUTES, true).exists);
    const Platform::JournalEntryFacts folder = journalFactsOf(FILE_ATTRIBUTE_DIRECTORY, true);
    EXPECT_TRUE(folder.exists && folder.expectedKind && !folder.link && !folder.ownerKnown);
    EXPECT_TRUE(journalFactsOf(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true).link);
    EXPECT_FALSE(journalFactsOf(FILE_ATTRIBUTE_NORMAL, true).expectedKind) << "a file where the folder is";
    EXPECT_TRUE(journalFactsOf(FILE_ATTRIBUTE_ARCHIVE, false).expectedKind);
    EXPECT_TRUE(journalFactsOf(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, false).link);
}
