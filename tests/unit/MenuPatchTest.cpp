// The option block and its writing into the archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SyntheticArchive.h"
#include "archive/Archive.h"
#include "archive/MenuPatch.h"

namespace fs = std::filesystem;

namespace Console {
// Shows a fault as the fatal report would when an expectation fails.
static void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << "error " << fault.errorNumber << " at " << std::hex << fault.site.segment << ":" << fault.site.offset
         << std::dec;
}
}  // namespace Console

namespace {

using Bytes = std::vector<std::uint8_t>;

void appendRecord(Bytes& out, const std::string& text)
{
    out.push_back(0x0D);
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(0x00);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
}

Bytes blockOf(const MenuSelection& selection)
{
    const auto block = buildOptionBlock(selection, optionTable);
    return {block.begin(), block.end()};
}

MenuSelection afterToggles(MenuSelection selection, std::initializer_list<int> options)
{
    for (int option : options) {
        refreshToggleable(selection);
        toggle(selection, option);
    }
    refreshToggleable(selection);
    return selection;
}

MenuSelection cleared()
{
    MenuSelection selection = initDefault();
    presetClear(selection);
    refreshToggleable(selection);
    return selection;
}

TEST(MenuPatchBlock, WorkedExamples)
{
    struct Case {
        const char* name;
        MenuSelection selection;
        Bytes block;
        std::uint8_t count;
    };
    Bytes clearedBlock = {0x0D, 0x91, 0x00, 'D', 'o', 'n', 'e'};
    clearedBlock.resize(149, 0x00);

    Bytes typicalRun;
    for (const char* name : {"Spell Book", "Information", "Enemy Caster", "Time", "Key", "Staff", "Call Guards",
                             "Blow up!", "Kill me", "EndGame", "Jump ahead.", "Give", "Done"})
        appendRecord(typicalRun, name);

    // Chosen last to first, written in table order: 141 - 46 = 95 bytes left.
    Bytes outOfOrder;
    for (const char* name : {"Demo", "Time", "Create", "Give", "Contents"})
        appendRecord(outOfOrder, name);
    const Bytes doneWithRoom = {0x0D, 4 + 95, 0x00, 'D', 'o', 'n', 'e'};
    outOfOrder.insert(outOfOrder.end(), doneWithRoom.begin(), doneWithRoom.end());
    outOfOrder.resize(149, 0x00);

    const Case cases[] = {
        {"default selection", initDefault(), defaultMenuBlock(), 13},
        {"nothing chosen", cleared(), clearedBlock, 1},
        {"typical run: Demo cleared, Give chosen", afterToggles(initDefault(), {1, 15}), typicalRun, 13},
        {"chosen out of table order", afterToggles(cleared(), {17, 15, 13, 5, 1}), outOfOrder, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blockOf(c.selection), c.block);
        EXPECT_EQ(c.selection.stringCount, c.count);
    }
}

// Reads a block back as the game's script would: a chain of records, each
// 0x0D, a 16-bit length, that many bytes, 0x00. Fails the test on any byte
// that does not belong to a record.
std::vector<std::string> parseRecords(const Bytes& block)
{
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < block.size()) {
        EXPECT_EQ(block[at], 0x0D) << "at " << at;
        if (at + 3 > block.size()) {
            ADD_FAILURE() << "record header cut off at " << at;
            break;
        }
        const std::size_t length = block[at + 1] | block[at + 2] << 8;
        if (at + 3 + length + 1 > block.size()) {
            ADD_FAILURE() << "record at " << at << " runs past the block";
            break;
        }
        texts.emplace_back(block.begin() + static_cast<std::ptrdiff_t>(at + 3),
                           block.begin() + static_cast<std::ptrdiff_t>(at + 3 + length));
        EXPECT_EQ(block[at + 3 + length], 0x00) << "terminator of record at " << at;
        at += length + 4;
    }
    return texts;
}

TEST(MenuPatchBlock, EveryReachableSelectionGivesWellFormedBlock)
{
    std::mt19937 random(20240611);
    MenuSelection selection = initDefault();
    std::set<int> roomSeen;
    for (int step = 0; step < 5000; ++step) {
        const int action = std::uniform_int_distribution<>(0, 19)(random);
        if (action == 17)
            presetDefault(selection);
        else if (action == 18)
            presetNew(selection);
        else if (action == 19)
            presetClear(selection);
        else
            toggle(selection, std::uniform_int_distribution<>(1, 17)(random));
        refreshToggleable(selection);
        ASSERT_TRUE(isConsistent(selection));
        roomSeen.insert(selection.bytesFree);

        const Bytes block = blockOf(selection);
        ASSERT_EQ(block.size(), 149u);
        const std::vector<std::string> texts = parseRecords(block);
        std::vector<std::string> chosen;
        for (int i = 1; i <= optionCount; ++i)
            if (isSelected(selection, i))
                chosen.emplace_back(optionTable.names[static_cast<std::size_t>(i - 1)]);
        ASSERT_EQ(texts.size(), chosen.size() + 1) << "at step " << step;
        for (std::size_t i = 0; i < chosen.size(); ++i)
            EXPECT_EQ(texts[i], chosen[i]);
        // The closing record's length covers "Done" and the room left.
        std::string closing = "Done";
        closing.resize(4 + static_cast<std::size_t>(selection.bytesFree), '\0');
        EXPECT_EQ(texts.back(), closing) << "at step " << step;
        EXPECT_EQ(selection.stringCount, static_cast<int>(chosen.size()) + 1);
    }
    // The walk must have reached both ends of the budget and much between.
    EXPECT_TRUE(roomSeen.count(0) && roomSeen.count(141));
    EXPECT_GT(roomSeen.size(), 40u);
}

bool sameSignalMask(const sigset_t& a, const sigset_t& b)
{
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a, s) != sigismember(&b, s))
            return false;
    return true;
}

sigset_t currentSignalMask()
{
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

struct ArchiveOnDisk {
    TempDir dir;
    Bytes bytes = makeArchiveBytes();
    fs::path path = writeArchive(dir.path, bytes);
    MenuTarget target;

    ArchiveOnDisk()
    {
        LocateResult located = locateMenuScript(dir.path);
        if (!located.target)
            throw std::runtime_error("the synthetic archive does not validate");
        target = *located.target;
    }
};

TEST(MenuPatchWrite, WritesOnlyTheBlockAndTheCount)
{
    ArchiveOnDisk archive;
    const MenuSelection selection = afterToggles(initDefault(), {1, 15});
    const auto offset = static_cast<std::size_t>(archive.target.scriptOffset);
    Bytes expected = archive.bytes;
    const Bytes block = blockOf(selection);
    std::copy(block.begin(), block.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset + 274));
    expected[offset + 425] = 13;
    ASSERT_NE(expected, archive.bytes) << "the fixture must differ from what is written";
    const sigset_t mask = currentSignalMask();
    const int descriptors = openDescriptorCount();

    ASSERT_EQ(writeMenuPatch(archive.target, selection, optionTable, archive.dir.path), std::nullopt);

    const Bytes written = readFileBytes(archive.path);
    ASSERT_EQ(written.size(), archive.bytes.size());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written[offset + 423], archive.bytes[offset + 423]);
    EXPECT_EQ(written[offset + 424], archive.bytes[offset + 424]);
    EXPECT_TRUE(sameSignalMask(currentSignalMask(), mask)) << "the signal mask was not restored";
    EXPECT_EQ(openDescriptorCount(), descriptors);

    // A second save of the same selection changes nothing more.
    ASSERT_EQ(writeMenuPatch(archive.target, selection, optionTable, archive.dir.path), std::nullopt);
    EXPECT_EQ(readFileBytes(archive.path), expected);
}

TEST(MenuPatchWrite, CostsTheSameForAHugeArchive)
{
    TempDir dir;
    const std::int32_t offset = INT32_MAX - 17138;
    ArchiveLayout layout;
    layout.scriptOffset = offset;
    layout.fileLength = INT32_MAX;
    const fs::path path = writeSparseArchive(dir.path, layout);
    const LocateResult located = locateMenuScript(dir.path);
    ASSERT_TRUE(located.target.has_value());
    const MenuSelection selection = cleared();
    const auto before = ioCounters();

    ASSERT_EQ(writeMenuPatch(*located.target, selection, optionTable, dir.path), std::nullopt);

    if (before) {
        const IoCounters after = *ioCounters();
        EXPECT_EQ(after.bytesRead - before->bytesRead, 0);
        EXPECT_EQ(after.bytesWritten - before->bytesWritten, 150);
    }
    EXPECT_EQ(fs::file_size(path), std::uintmax_t{INT32_MAX});
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes around(153);
    ASSERT_EQ(pread(fd, around.data(), around.size(), off_t{offset} + 273), 153);
    close(fd);
    Bytes expected(1, 0x00);   // the hole before the block
    const Bytes block = blockOf(selection);
    expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), {0x00, 0x00, 0x01});
    EXPECT_EQ(around, expected);
}

// A save that cannot be made: the fault, and the archive as it was.
TEST(MenuPatchWrite, FatalStopsLeaveTheArchiveAlone)
{
    struct Case {
        const char* name;
        // Changes the archive after validation; what it returns lives until
        // the save has run.
        std::function<std::shared_ptr<void>(ArchiveOnDisk&)> change;
        int errorNumber;
        std::string place;   // cases of one place share a site, others differ
    };
    const Case cases[] = {
        {"read-only archive",
         [](ArchiveOnDisk& a) {
             EXPECT_EQ(chmod(a.path.c_str(), 0444), 0);
             return nullptr;
         },
         Console::ErrorNumber::AccessError, "read-only"},
        {"shared lock held by another program",
         [](ArchiveOnDisk& a) { return std::make_shared<ForeignLock>(a.path, F_RDLCK); },
         Console::ErrorNumber::PermissionDenied, "locked"},
        {"exclusive lock held by another program",
         [](ArchiveOnDisk& a) { return std::make_shared<ForeignLock>(a.path, F_WRLCK); },
         Console::ErrorNumber::PermissionDenied, "locked"},
        {"archive vanished",
         [](ArchiveOnDisk& a) {
             fs::remove(a.path);
             return nullptr;
         },
         Console::ErrorNumber::FileNotFound, "vanished"},
        {"archive folder vanished",
         [](ArchiveOnDisk& a) {
             fs::remove_all(a.path.parent_path());
             return nullptr;
         },
         Console::ErrorNumber::FileNotFound, "vanished"},
        {"archive replaced by a folder",
         [](ArchiveOnDisk& a) {
             fs::remove(a.path);
             fs::create_directory(a.path);
             return nullptr;
         },
         Console::ErrorNumber::FileNotFound, "not a file"},
        {"archive shrank by one byte",
         [](ArchiveOnDisk& a) {
             a.bytes.pop_back();
             fs::resize_file(a.path, a.bytes.size());
             return nullptr;
         },
         Console::ErrorNumber::PastEndOfFile, "shrunk"},
        {"archive shrank to before the block",
         [](ArchiveOnDisk& a) {
             a.bytes.resize(static_cast<std::size_t>(a.target.scriptOffset) + 100);
             fs::resize_file(a.path, a.bytes.size());
             return nullptr;
         },
         Console::ErrorNumber::PastEndOfFile, "shrunk"},
    };
    std::map<std::string, std::set<std::uint16_t>> sitesByPlace;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveOnDisk archive;
        const std::shared_ptr<void> held = c.change(archive);
        const sigset_t mask = currentSignalMask();
        const int descriptors = openDescriptorCount();

        const auto fault = writeMenuPatch(archive.target, afterToggles(initDefault(), {1, 15}), optionTable,
                                          archive.dir.path);

        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->errorNumber, c.errorNumber);
        EXPECT_EQ(fault->site.segment, 0x0002);
        sitesByPlace[c.place].insert(fault->site.offset);
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_TRUE(sameSignalMask(currentSignalMask(), mask));
        std::error_code ec;
        // An archive made in place of a vanished one would differ from the
        // original bytes too.
        if (fs::is_regular_file(archive.path, ec))
            EXPECT_EQ(readFileBytes(archive.path), archive.bytes);
        else
            EXPECT_FALSE(archiveExists(archive.dir.path)) << "an archive was made under another name";
    }
    std::set<std::uint16_t> allSites;
    for (const auto& [place, sites] : sitesByPlace) {
        EXPECT_EQ(sites.size(), 1u) << place;
        allSites.insert(sites.begin(), sites.end());
    }
    EXPECT_EQ(allSites.size(), sitesByPlace.size()) << "two kinds of stop share a place in the report";
}

TEST(MenuPatchWrite, ValidationAndSaveReportLocksFromDifferentPlaces)
{
    ArchiveOnDisk archive;
    ForeignLock lock(archive.path, F_WRLCK);
    const LocateResult located = locateMenuScript(archive.dir.path);
    const auto saved = writeMenuPatch(archive.target, initDefault(), optionTable, archive.dir.path);
    ASSERT_TRUE(located.fault && saved);
    EXPECT_EQ(located.fault->errorNumber, saved->errorNumber);
    EXPECT_NE(located.fault->site.offset, saved->site.offset);
}

TEST(MenuPatchErrno, MapsToTheReportedErrorNumber)
{
    const std::pair<int, int> cases[] = {
        {EROFS, 70}, {EACCES, 70}, {EPERM, 70}, {EAGAIN, 70},
        {ENOENT, 53},
        {ENOSPC, 61}, {EDQUOT, 61}, {EFBIG, 61},
        {EIO, 72},
        {ENXIO, 71}, {ENODEV, 71}, {ENOMEDIUM, 71},
        {EBADF, 75},
        {EINVAL, 57}, {EISDIR, 57}, {ENOLCK, 57}, {0, 57},
    };
    for (const auto& [err, number] : cases)
        EXPECT_EQ(Console::errorNumberForErrno(err), number) << "errno " << err;
}

}  // namespace
