// The archive file seam on Windows: what an open finds out, what another
// program's handle or lock makes of it, and positioned reads and writes.
// Windows locks are per handle, so a second handle of this process stands
// for another program.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "core/Fault.h"
#include "platform/ArchiveFile.h"
#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder with one file of known bytes, removed at the end.
struct ArchiveFolder : testing::Test {
    fs::path dir;
    fs::path file;
    std::vector<std::uint8_t> bytes;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvid-archive-" + std::to_string(GetCurrentProcessId()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "EUSECODE.FLX";
        bytes.resize(1000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void TearDown() override
    {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::vector<std::uint8_t> onDisk() const
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Another program's handle on the file.
struct OtherHandle {
    HANDLE handle;
    OtherHandle(const fs::path& path, DWORD access, DWORD share)
        : handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {}
    ~OtherHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    bool lock(bool exclusive)
    {
        OVERLAPPED whole{};
        return LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0,
                          MAXDWORD, MAXDWORD, &whole) != FALSE;
    }
};

TEST_F(ArchiveFolder, OpenForPatchFindsTheFileOut)
{
    Platform::ArchiveOpenResult opened = Platform::openArchive(file, Platform::OpenPurpose::Patch);
    ASSERT_TRUE(opened.file) << opened.error.text;
    EXPECT_EQ(opened.facts.access, Platform::ArchiveAccess::ReadWrite);
    EXPECT_EQ(opened.facts.length, 1000);
    EXPECT_EQ(opened.facts.mode, 0666u);
    EXPECT_NE(opened.facts.identity, FileIdentity{});

    // The same file gives the same identity; another file of the same bytes another.
    Platform::ArchiveOpenResult again = Platform::openArchive(file, Platform::OpenPurpose::Read);
    ASSERT_TRUE(again.file);
    EXPECT_EQ(again.facts.identity, opened.facts.identity);
    const fs::path copy = dir / "COPY.FLX";
    fs::copy_file(file, copy);
    Platform::ArchiveOpenResult other = Platform::openArchive(copy, Platform::OpenPurpose::Read);
    ASSERT_TRUE(other.file);
    EXPECT_NE(other.facts.identity, opened.facts.identity);
}

TEST_F(ArchiveFolder, WhatIsNoFileOrNoneIsRefused)
{
    Platform::ArchiveOpenResult missing =
        Platform::openArchive(dir / "NONE.FLX", Platform::OpenPurpose::Patch);
    EXPECT_FALSE(missing.file);
    EXPECT_FALSE(missing.notRegular);
    EXPECT_EQ(missing.error.errorNumber, ErrorNumber::FileNotFound);
    EXPECT_FALSE(missing.error.text.empty());
    // The open never makes the file.
    EXPECT_FALSE(fs::exists(dir / "NONE.FLX"));

    Platform::ArchiveOpenResult folder = Platform::openArchive(dir, Platform::OpenPurpose::Patch);
    EXPECT_FALSE(folder.file);
    EXPECT_TRUE(folder.notRegular);

    Platform::ArchiveOpenResult device = Platform::openArchive("NUL", Platform::OpenPurpose::Read);
    EXPECT_FALSE(device.file);
}

TEST_F(ArchiveFolder, TheReadOnlyAttributeIsReadOnly)
{
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    Platform::ArchiveOpenResult opened = Platform::openArchive(file, Platform::OpenPurpose::Patch);
    ASSERT_TRUE(opened.file) << opened.error.text;
    EXPECT_EQ(opened.facts.access, Platform::ArchiveAccess::ReadOnlyFile);
    EXPECT_EQ(opened.facts.mode, 0444u);
    std::array<std::uint8_t, 4> head{};
    EXPECT_FALSE(Platform::readArchiveAt(*opened.file, 0, head));
    EXPECT_EQ(head[1], bytes[1]);
    // A write through the read-only handle fails and changes nothing.
    const std::array<std::uint8_t, 2> patch{0xAA, 0xBB};
    Platform::ArchiveWrite write = Platform::writeArchiveAt(*opened.file, 10, patch);
    EXPECT_TRUE(write.error);
    EXPECT_EQ(write.written, 0u);
    opened.file.reset();
    EXPECT_EQ(onDisk(), bytes);
}

// Another program that has the archive open for writing, or lets nobody
// else write, keeps a save from opening it: "locked", error 70.
TEST_F(ArchiveFolder, ASharingViolationIsLocked)
{
    for (const auto& [access, share] :
         {std::pair<DWORD, DWORD>{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
          std::pair<DWORD, DWORD>{GENERIC_READ, 0}}) {
        OtherHandle other(file, access, share);
        ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
        Platform::ArchiveOpenResult opened = Platform::openArchive(file, Platform::OpenPurpose::Patch);
        EXPECT_FALSE(opened.file);
        EXPECT_EQ(opened.error.errorNumber, ErrorNumber::PermissionDenied) << opened.error.text;
    }
    // The read-back gets in the way of nobody who writes.
    Platform::ArchiveOpenResult reading = Platform::openArchive(file, Platform::OpenPurpose::Read);
    ASSERT_TRUE(reading.file);
    OtherHandle writer(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(writer.handle, INVALID_HANDLE_VALUE);
}

TEST_F(ArchiveFolder, AnotherProgramsLockIsSeenAndOursClashesWithIt)
{
    Platform::ArchiveOpenResult opened = Platform::openArchive(file, Platform::OpenPurpose::Patch);
    ASSERT_TRUE(opened.file);
    {
        OtherHandle other(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(other.lock(false));
        // A shared lock elsewhere clashes with a writer's lock, not with a reader's.
        EXPECT_TRUE(
            Platform::queryArchiveLocks(*opened.file, Platform::ArchiveAccess::ReadWrite).heldElsewhere);
        EXPECT_FALSE(
            Platform::queryArchiveLocks(*opened.file, Platform::ArchiveAccess::ReadOnlyFile).heldElsewhere);
        Platform::ArchiveLock lock = Platform::lockArchive(*opened.file, Platform::ArchiveAccess::ReadWrite);
        EXPECT_TRUE(lock.heldElsewhere);
        EXPECT_FALSE(lock.error);
    }
    // Once it is gone the query took nothing: the lock is ours to take, and
    // then another program's clashes with it.
    Platform::ArchiveLock lock = Platform::lockArchive(*opened.file, Platform::ArchiveAccess::ReadWrite);
    EXPECT_FALSE(lock.heldElsewhere);
    EXPECT_FALSE(lock.error);
    OtherHandle other(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_FALSE(other.lock(false));
}

TEST_F(ArchiveFolder, PositionedReadsAndWrites)
{
    Platform::ArchiveOpenResult opened = Platform::openArchive(file, Platform::OpenPurpose::Patch);
    ASSERT_TRUE(opened.file);
    // Past the end reads as zero.
    std::array<std::uint8_t, 8> tail{};
    tail.fill(0x55);
    EXPECT_FALSE(Platform::readArchiveAt(*opened.file, 996, tail));
    EXPECT_EQ(tail,
              (std::array<std::uint8_t, 8>{bytes[996], bytes[997], bytes[998], bytes[999], 0, 0, 0, 0}));

    std::vector<std::uint8_t> patch(150);
    for (std::size_t i = 0; i < patch.size(); ++i)
        patch[i] = static_cast<std::uint8_t>(0xF0 ^ i);
    ASSERT_FALSE(Platform::lockArchive(*opened.file, opened.facts.access).heldElsewhere);
    Platform::HeldStops stops = Platform::holdOffStops();
    ASSERT_FALSE(stops.error);
    Platform::ArchiveWrite write = Platform::writeArchiveAt(*opened.file, 600, patch);
    EXPECT_FALSE(write.error) << write.error.text;
    EXPECT_EQ(write.written, patch.size());
    EXPECT_FALSE(Platform::flushArchive(*opened.file));
    stops.hold.reset();
    EXPECT_EQ(Platform::archiveLength(*opened.file).length, 1000);
    EXPECT_FALSE(Platform::closeArchive(std::move(opened.file)));

    std::vector<std::uint8_t> expected = bytes;
    std::copy(patch.begin(), patch.end(), expected.begin() + 600);
    EXPECT_EQ(onDisk(), expected);
}

TEST(WindowsErrors, EachCodeHasTheReportsNumberAndTheSystemsWords)
{
    const std::pair<DWORD, int> cases[] = {
        {ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied},
        {ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
        {ERROR_ACCESS_DENIED, ErrorNumber::PermissionDenied},
        {ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
        {ERROR_FILE_NOT_FOUND, ErrorNumber::FileNotFound},
        {ERROR_PATH_NOT_FOUND, ErrorNumber::FileNotFound},
        {ERROR_DISK_FULL, ErrorNumber::DiskFull},
        {ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull},
        {ERROR_NOT_READY, ErrorNumber::DriveNotReady},
        {ERROR_CRC, ErrorNumber::MediaError},
        {ERROR_INVALID_HANDLE, ErrorNumber::AccessError},
        {ERROR_INVALID_PARAMETER, ErrorNumber::DeviceError},
    };
    for (const auto& [code, number] : cases) {
        EXPECT_EQ(Platform::errorNumberForWindowsError(code), number) << code;
        const std::string text = Platform::windowsErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text.back(), '\n') << code;
        EXPECT_NE(text.back(), '.') << code;
    }
}

}   // namespace
