// The option block and its writing into the archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SyntheticArchive.h"
#include "archive/Archive.h"
#include "archive/JournalStore.h"
#include "archive/MenuPatch.h"
#include "archive/SaveJournal.h"
#include "platform/posix/SystemError.h"

namespace fs = std::filesystem;

// Shows a fault as the fatal report would when an expectation fails.
static void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << "error " << fault.errorNumber << " at " << std::hex << fault.site.segment << ":"
         << fault.site.offset << std::dec;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// A save of the selection, as the program flow makes it.
std::optional<Fault> saveSelection(const MenuTarget& target, const MenuSelection& selection,
                                   const OptionTable& table, const fs::path& gameDir)
{
    return writeMenuPatch(target, buildOptionBlock(selection, table),
                          static_cast<std::uint8_t>(selection.stringCount), gameDir)
        .fault;
}

// The save journal of every test here goes to a folder of this run's own,
// never the user's. A test that counts the save's own reads and writes
// turns the journal off with NoJournal.
struct StateHome : ::testing::Environment {
    TempDir dir;
    void SetUp() override { setenv("XDG_STATE_HOME", dir.path.c_str(), 1); }
};
[[maybe_unused]] ::testing::Environment* const stateHome = ::testing::AddGlobalTestEnvironment(new StateHome);

// A journal folder of one test's own: files another test left for an
// archive since removed would claim a new archive that got its inode number.
struct OwnJournal {
    TempDir dir;
    std::string saved = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    OwnJournal() { setenv("XDG_STATE_HOME", dir.path.c_str(), 1); }
    ~OwnJournal() { setenv("XDG_STATE_HOME", saved.c_str(), 1); }
};

struct NoJournal {
    std::string saved = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    NoJournal() { setenv("XDG_STATE_HOME", "/dev/null", 1); }
    ~NoJournal() { setenv("XDG_STATE_HOME", saved.c_str(), 1); }
};

MenuSelection afterToggles(MenuSelection selection, std::initializer_list<int> options)
{
    for (int option : options)
        toggle(selection, option);
    return selection;
}

MenuSelection cleared()
{
    MenuSelection selection = initDefault();
    presetClear(selection);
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
    for (const char* name : {"Spell Book", "Information", "Enemy Caster", "Time", "Key", "Staff",
                             "Call Guards", "Blow up!", "Kill me", "EndGame", "Jump ahead.", "Give", "Done"})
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

// The one write of a save covers +274 to +425: the block at 0, the two
// bytes found between at 149 and 150, the count at 151.
TEST(MenuPatchBlock, SaveRangeIsTheBlockTheBytesBetweenAndTheCount)
{
    const auto block = buildOptionBlock(cleared(), optionTable);
    const auto range = buildSaveRange(block, {0xAB, 0xCD}, 1);
    ASSERT_EQ(range.size(), 152u);
    EXPECT_EQ(Bytes(range.begin(), range.begin() + 149), Bytes(block.begin(), block.end()));
    EXPECT_EQ(range[149], 0xAB);
    EXPECT_EQ(range[150], 0xCD);
    EXPECT_EQ(range[151], 1);
    EXPECT_EQ(std::int32_t{MenuScript::blockOffset} + 149 + 2, MenuScript::countOffset);
}

// Filled field by field: g++ 12 at -O3 takes an aggregate with a string
// member, built in place in a table, for one used uninitialised.
WriteRefusal refusalOf(ArchiveAccess access, std::uint32_t mode, std::uint32_t owner, std::string ownerName,
                       std::uint32_t user)
{
    WriteRefusal refusal;
    refusal.access = access;
    refusal.mode = mode;
    refusal.owner = owner;
    refusal.ownerName = std::move(ownerName);
    refusal.user = user;
    return refusal;
}

// The closing note for an archive that opened for reading only names the
// real obstacle: the read-only attribute, another owner, or a rule beyond
// the mode bits, and offers chmod only to someone it can help.
TEST(MenuPatchWrite, RefusalSaysWhyWritingIsRefused)
{
    const std::string path = "usecode/EUSECODE.FLX";
    struct Case {
        const char* name;
        WriteRefusal refusal;
        std::string reason;
    };
    const Case cases[] = {
        {"read-only, own file", refusalOf(ArchiveAccess::ReadOnlyFile, 0444, 1000, "ann", 1000),
         "usecode/EUSECODE.FLX is read-only; make it writable to save"},
        {"read-only, the superuser", refusalOf(ArchiveAccess::ReadOnlyFile, 0444, 1000, "ann", 0),
         "usecode/EUSECODE.FLX is read-only; make it writable to save"},
        {"read-only, another's file", refusalOf(ArchiveAccess::ReadOnlyFile, 0444, 0, "root", 1000),
         "usecode/EUSECODE.FLX is read-only and belongs to root; only its owner can make it writable"},
        {"writable only by its owner, someone else",
         refusalOf(ArchiveAccess::ReadOnlyDenied, 0644, 0, "root", 65534),
         "usecode/EUSECODE.FLX belongs to root and this user may not write it (mode 0644); save as root or "
         "change its owner"},
        {"owner unknown to the system", refusalOf(ArchiveAccess::ReadOnlyDenied, 0600, 4321, "", 1000),
         "usecode/EUSECODE.FLX belongs to user 4321 and this user may not write it (mode 0600); save as user "
         "4321 "
         "or change its owner"},
        {"group may write, the owner may not",
         refusalOf(ArchiveAccess::ReadOnlyDenied, 0464, 1000, "ann", 1000),
         "usecode/EUSECODE.FLX is not writable by its owner (mode 0464); make it writable to save (chmod u+w "
         "usecode/EUSECODE.FLX)"},
        {"own writable file refused all the same",
         refusalOf(ArchiveAccess::ReadOnlyDenied, 0644, 1000, "ann", 1000),
         "writing usecode/EUSECODE.FLX is refused to this user by a rule beyond its mode bits (mode 0644), "
         "such as "
         "an access list or a security policy"},
        {"read-only file system", refusalOf(ArchiveAccess::ReadOnlyFileSystem, 0644, 1000, "ann", 1000),
         "usecode/EUSECODE.FLX is on a file system mounted read-only; mount it for writing to save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeRefusedReason(path, c.refusal), c.reason);
    }
}

// A write that failed says the archive may be damaged even when the system
// reported nothing written (a file system may apply part of a write and
// fail it), and how it is mended: by the next run with a journal, from the
// user's copy without one.
TEST(MenuPatchWrite, FailedWriteSaysTheArchiveMayBeDamaged)
{
    const std::string path = "USECODE/EUSECODE.FLX";
    EXPECT_EQ(
        writeFailedReason(path, 0, std::strerror(EIO), true),
        "USECODE/EUSECODE.FLX may be damaged: the write of its menu failed (Input/output error); the next "
        "run of korvid puts back the menu from before this save");
    EXPECT_EQ(
        writeFailedReason(path, 0, "", false),
        "USECODE/EUSECODE.FLX may be damaged: the write of its menu failed (the disk took no more bytes); "
        "put your copy back (cp YOUR-COPY USECODE/EUSECODE.FLX)");
    EXPECT_EQ(writeFailedReason(path, 60, std::strerror(ENOSPC), false),
              "USECODE/EUSECODE.FLX may be damaged: the write of its menu stopped "
              "after 60 of 152 bytes (No space left on device); "
              "put your copy back (cp YOUR-COPY USECODE/EUSECODE.FLX)");
}

// The journal folder of many archives: the files of archives that are gone
// are dropped, and the oldest of the others until the folder is under its
// bound; the archive saved last keeps its file, with its 20 saves.
// The folder stays under its bound by dropping the oldest finished
// histories; a history whose last save did not finish stays, whether or not
// its archive can be reached now (a disk unplugged), and so does the
// archive's own.
TEST(SaveJournal, FolderIsKeptUnderItsBoundAndNeverLosesAPendingRecord)
{
    TempDir state;
    const std::string saved = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    setenv("XDG_STATE_HOME", state.path.c_str(), 1);
    std::vector<std::unique_ptr<TempDir>> games;
    std::vector<ArchiveJournal> journals;
    for (int game = 0; game < 12; ++game) {
        games.push_back(std::make_unique<TempDir>());
        const fs::path archive = writeArchive(games.back()->path, Bytes(100, 0));
        const FileIdentity identity = Platform::identityAt(archive).value();
        JournalRecord record;
        record.identity = identity;
        const JournalHold hold = holdJournalForChange();
        ASSERT_TRUE(hold.lock) << hold.whyNot;
        ArchiveJournal journal = findJournal(archive, identity);
        for (int save = 0; save < 25; ++save) {
            // The first game's last save is cut off.
            record.state = game == 0 && save == 24 ? RecordState::Pending : RecordState::Done;
            std::string whyNot;
            ASSERT_TRUE(recordSave(journal, record, whyNot).has_value()) << whyNot;
        }
        EXPECT_EQ(journal.contents.records.size(), JournalFormat::keptSaves);
        journals.push_back(journal);
    }
    // The cut-off save's archive out of reach: its record must stay.
    games[0].reset();

    {
        const JournalHold hold = holdJournalForChange();
        ASSERT_TRUE(hold.lock) << hold.whyNot;
        pruneJournals(journals[10]);
    }
    std::int64_t total = 0;
    for (const auto& entry : fs::directory_iterator(state.path / "korvid"))
        total += static_cast<std::int64_t>(entry.file_size());
    EXPECT_LE(total, JournalFormat::folderBound);
    EXPECT_GT(total, JournalFormat::folderBound / 2) << "more was dropped than the bound asks";
    EXPECT_TRUE(fs::exists(journals[0].file)) << "a pending record was pruned";
    EXPECT_TRUE(fs::exists(journals[10].file));
    const fs::path archive10 = games[10]->path / "USECODE" / "EUSECODE.FLX";
    EXPECT_EQ(findJournal(archive10, Platform::identityAt(archive10).value()).contents.records.size(),
              JournalFormat::keptSaves);
    // The oldest finished ones went first.
    EXPECT_FALSE(fs::exists(journals[1].file));
    EXPECT_TRUE(fs::exists(journals[9].file));
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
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

    std::optional<IoCounters> before;
    {
        // The journal aside, which writes a file of its own.
        const NoJournal off;
        before = ioCounters();
        ASSERT_EQ(saveSelection(archive.target, selection, optionTable, archive.dir.path), std::nullopt);
    }

    // One write: a save stopped at any moment leaves the old range or the
    // new one, never the new block with the old count.
    if (before) {
        EXPECT_EQ(ioCounters()->writeCalls - before->writeCalls, 1);
    }
    const Bytes written = readFileBytes(archive.path);
    ASSERT_EQ(written.size(), archive.bytes.size());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written[offset + 423], archive.bytes[offset + 423]);
    EXPECT_EQ(written[offset + 424], archive.bytes[offset + 424]);
    EXPECT_TRUE(sameSignalMask(currentSignalMask(), mask)) << "the signal mask was not restored";
    EXPECT_EQ(openDescriptorCount(), descriptors);

    // A second save of the same selection changes nothing more.
    ASSERT_EQ(saveSelection(archive.target, selection, optionTable, archive.dir.path), std::nullopt);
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
    const NoJournal off;
    const auto before = ioCounters();

    ASSERT_EQ(saveSelection(*located.target, selection, optionTable, dir.path), std::nullopt);

    // Read: the count, the record and the range itself, under the lock.
    if (before) {
        const IoCounters after = *ioCounters();
        EXPECT_EQ(after.bytesRead - before->bytesRead, 2 + 8 + 152);
        EXPECT_EQ(after.bytesWritten - before->bytesWritten, 152);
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

// Writes bytes to a new file beside `path` and renames it over the name:
// the name then leads to another file, as when another archive is copied in.
void renameOver(const fs::path& path, const Bytes& bytes)
{
    const fs::path beside = path.parent_path() / "incoming.tmp";
    writeArchive(beside.parent_path().parent_path() / "incoming", bytes);
    fs::rename(beside.parent_path().parent_path() / "incoming" / "USECODE" / "EUSECODE.FLX", path);
    fs::remove_all(beside.parent_path().parent_path() / "incoming");
}

// Sets the file-size limit for the save and puts the old one back after it.
std::shared_ptr<void> fileSizeLimit(rlim_t bytes)
{
    auto saved = std::make_shared<rlimit>();
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, saved.get()), 0);
    rlimit lowered = *saved;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    return std::shared_ptr<void>(nullptr, [saved](void*) { setrlimit(RLIMIT_FSIZE, saved.get()); });
}

// Changes the archive's bytes in place: the same file, other contents.
void patchInPlace(ArchiveOnDisk& a, std::size_t at, std::uint8_t value)
{
    a.bytes[at] = value;
    int fd = open(a.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
    close(fd);
}

// A save that cannot be made: the fault with its reason, and every file in
// the game folder as it was before the save.
TEST(MenuPatchWrite, FatalStopsLeaveTheArchiveAlone)
{
    struct Case {
        const char* name;
        // Changes the archive after validation; what it returns lives until
        // the save has run.
        std::function<std::shared_ptr<void>(ArchiveOnDisk&)> change;
        int errorNumber;
        std::string place;               // cases of one place share a site, others differ
        std::string reason;              // a part of the closing note
        bool makesCaseVariant = false;   // needs a file system that tells letter case apart
    };
    const std::size_t rangeEnd = static_cast<std::size_t>(scriptOffsetOf({})) + 426;
    const Case cases[] = {
        {"read-only archive",
         [](ArchiveOnDisk& a) {
             EXPECT_EQ(chmod(a.path.c_str(), 0444), 0);
             return nullptr;
         },
         ErrorNumber::AccessError, "read-only", "USECODE/EUSECODE.FLX is read-only"},
        {"shared lock held by another program",
         [](ArchiveOnDisk& a) { return std::make_shared<ForeignLock>(a.path, F_RDLCK); },
         ErrorNumber::PermissionDenied, "locked", "is locked by another program (pid "},
        {"exclusive lock held by another program",
         [](ArchiveOnDisk& a) { return std::make_shared<ForeignLock>(a.path, F_WRLCK); },
         ErrorNumber::PermissionDenied, "locked", "is locked by another program (pid "},
        {"shared flock held by another program",
         [](ArchiveOnDisk& a) { return std::make_shared<ForeignLock>(a.path, F_RDLCK, LockKind::Flock); },
         ErrorNumber::PermissionDenied, "locked", "is locked by another program; nothing written"},
        {"exclusive flock held by another program",
         [](ArchiveOnDisk& a) { return std::make_shared<ForeignLock>(a.path, F_WRLCK, LockKind::Flock); },
         ErrorNumber::PermissionDenied, "locked", "is locked by another program; nothing written"},
        {"archive vanished",
         [](ArchiveOnDisk& a) {
             fs::remove(a.path);
             return nullptr;
         },
         ErrorNumber::FileNotFound, "vanished", "is gone since the menu opened"},
        {"archive folder vanished",
         [](ArchiveOnDisk& a) {
             fs::remove_all(a.path.parent_path());
             return nullptr;
         },
         ErrorNumber::FileNotFound, "vanished", "is gone since the menu opened"},
        {"archive replaced by a folder",
         [](ArchiveOnDisk& a) {
             fs::remove(a.path);
             fs::create_directory(a.path);
             return nullptr;
         },
         ErrorNumber::FileNotFound, "not a file", "is no longer a regular file"},
        // The same bytes under the same name, but not the file validated.
        {"an identical archive renamed over it",
         [](ArchiveOnDisk& a) {
             renameOver(a.path, a.bytes);
             return nullptr;
         },
         ErrorNumber::FileNotFound, "replaced", "is not the file that was checked"},
        {"another archive renamed over it, entry 1027 elsewhere",
         [](ArchiveOnDisk& a) {
             ArchiveLayout moved;
             moved.scriptOffset = scriptOffsetOf({}) + 64;
             renameOver(a.path, makeArchiveBytes(moved));
             return nullptr;
         },
         ErrorNumber::FileNotFound, "replaced", "is not the file that was checked"},
        {"an unrelated file of the same size",
         [](ArchiveOnDisk& a) {
             renameOver(a.path, Bytes(a.bytes.size(), 0x5A));
             return nullptr;
         },
         ErrorNumber::FileNotFound, "replaced", "is not the file that was checked"},
        {"a case variant left after the exact name was deleted",
         [](ArchiveOnDisk& a) {
             fs::copy_file(a.path, a.path.parent_path() / "eusecode.flx");
             fs::remove(a.path);
             return nullptr;
         },
         ErrorNumber::FileNotFound, "replaced", "USECODE/eusecode.flx is not the file that was checked",
         true},
        {"entry count changed in place",
         [](ArchiveOnDisk& a) {
             patchInPlace(a, 84, 0xA0);   // 1433 becomes 1440
             return nullptr;
         },
         ErrorNumber::FileNotFound, "table changed", "its entry table no longer puts the menu script"},
        {"entry 1027's offset changed in place",
         [](ArchiveOnDisk& a) {
             patchInPlace(a, 128 + 8 * 1027, static_cast<std::uint8_t>(a.bytes[128 + 8 * 1027] + 16));
             return nullptr;
         },
         ErrorNumber::FileNotFound, "table changed", "its entry table no longer puts the menu script"},
        {"entry 1027's size changed in place",
         [](ArchiveOnDisk& a) {
             patchInPlace(a, 128 + 8 * 1027 + 5, static_cast<std::uint8_t>(a.bytes[128 + 8 * 1027 + 5] + 1));
             return nullptr;
         },
         ErrorNumber::FileNotFound, "table changed", "its entry table no longer puts the menu script"},
        {"archive shrank by one byte",
         [](ArchiveOnDisk& a) {
             a.bytes.pop_back();
             fs::resize_file(a.path, a.bytes.size());
             return nullptr;
         },
         ErrorNumber::PastEndOfFile, "shrunk", "shorter than its menu script"},
        {"archive shrank to before the block",
         [](ArchiveOnDisk& a) {
             a.bytes.resize(static_cast<std::size_t>(a.target.scriptOffset) + 100);
             fs::resize_file(a.path, a.bytes.size());
             return nullptr;
         },
         ErrorNumber::PastEndOfFile, "shrunk", "shorter than its menu script"},
        {"file-size limit one byte short of the range",
         [rangeEnd](ArchiveOnDisk&) { return fileSizeLimit(rangeEnd - 1); }, ErrorNumber::DiskFull,
         "size limit", "the file-size limit (ulimit -f)"},
        {"file-size limit just past the block's start",
         [rangeEnd](ArchiveOnDisk&) { return fileSizeLimit(rangeEnd - 152 + 1); }, ErrorNumber::DiskFull,
         "size limit", "the file-size limit (ulimit -f)"},
    };
    std::map<std::string, std::set<std::uint16_t>> sitesByPlace;
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.makesCaseVariant && fileSystemIgnoresCase()) {
            skipped = true;
            continue;
        }
        ArchiveOnDisk archive;
        std::shared_ptr<void> held = c.change(archive);
        const auto filesBefore = snapshotFiles(archive.dir.path);
        const sigset_t mask = currentSignalMask();
        const int descriptors = openDescriptorCount();

        auto fault = saveSelection(archive.target, afterToggles(initDefault(), {1, 15}), optionTable,
                                   archive.dir.path);
        EXPECT_EQ(openDescriptorCount(), descriptors);
        // Lets a lock go and a limit back before anything else is written.
        held.reset();

        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->errorNumber, c.errorNumber);
        EXPECT_EQ(fault->site.segment, 0x0002);
        EXPECT_NE(fault->reason.find(c.reason), std::string::npos) << fault->reason;
        sitesByPlace[c.place].insert(fault->site.offset);
        EXPECT_TRUE(sameSignalMask(currentSignalMask(), mask));
        EXPECT_EQ(snapshotFiles(archive.dir.path), filesBefore) << "a file was written, made or removed";
    }
    std::set<std::uint16_t> allSites;
    for (const auto& [place, sites] : sitesByPlace) {
        EXPECT_EQ(sites.size(), 1u) << place;
        allSites.insert(sites.begin(), sites.end());
    }
    EXPECT_EQ(allSites.size(), sitesByPlace.size()) << "two kinds of stop share a place in the report";
    if (skipped)
        GTEST_SKIP() << "this file system ignores letter case: the case variant was not tried";
}

// The limit is on offsets written, not on growth: a limit at the range's
// end admits the save; the range lies inside the file either way.
TEST(MenuPatchWrite, FileSizeLimitAtTheRangesEndStillSaves)
{
    ArchiveOnDisk archive;
    const auto limit = fileSizeLimit(static_cast<rlim_t>(archive.target.scriptOffset) + 426);
    EXPECT_EQ(saveSelection(archive.target, cleared(), optionTable, archive.dir.path), std::nullopt);
    EXPECT_EQ(readFileBytes(archive.path)[static_cast<std::size_t>(archive.target.scriptOffset) + 425], 1);
}

// Validation reads past another program's lock and says it holds one; the
// save is refused with nothing written and no record left in the journal,
// so the menu can stay and --undo finds nothing of it.
TEST(MenuPatchWrite, ALockIsSeenByValidationAndRefusesTheSaveBeforeAnythingIsWritten)
{
    const OwnJournal journal;
    ArchiveOnDisk archive;
    const Bytes before = readFileBytes(archive.path);
    {
        ForeignLock lock(archive.path, F_WRLCK);
        const LocateResult located = locateMenuScript(archive.dir.path);
        EXPECT_FALSE(located.fault.has_value());
        ASSERT_TRUE(located.target.has_value());
        EXPECT_TRUE(located.lockedElsewhere);

        const MenuSelection selection = initDefault();
        const SaveOutcome saved =
            writeMenuPatch(archive.target, buildOptionBlock(selection, optionTable),
                           static_cast<std::uint8_t>(selection.stringCount), archive.dir.path);
        ASSERT_TRUE(saved.fault.has_value());
        EXPECT_EQ(saved.fault->errorNumber, ErrorNumber::PermissionDenied);
        EXPECT_TRUE(saved.nothingWritten);
        EXPECT_EQ(saved.notice,
                  "USECODE/EUSECODE.FLX is in use by another program: close it, then press S again");
        EXPECT_EQ(readFileBytes(archive.path), before);
        EXPECT_EQ(undoLastSave(archive.dir.path).outcome, UndoOutcome::NothingToUndo);
    }
    EXPECT_FALSE(locateMenuScript(archive.dir.path).lockedElsewhere);
}

// The manual's FATAL ERRORS section: each ".TP" entry's number (its ".B"
// line) with the words that explain it, roff escapes taken out.
std::map<int, std::string> manualErrorTable()
{
    std::ifstream in(KORVID_MANUAL);
    EXPECT_TRUE(in) << "cannot read " << KORVID_MANUAL;
    std::map<int, std::string> table;
    bool inSection = false;
    int number = -1;   // the entry being read
    bool numberNext = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SH")) {
            inSection = line == ".SH FATAL ERRORS";
            number = -1;
            continue;
        }
        if (!inSection)
            continue;
        if (line == ".TP") {
            numberNext = true;
            continue;
        }
        if (numberNext) {
            numberNext = false;
            number = line.starts_with(".B ") ? std::stoi(line.substr(3)) : -1;
            if (number >= 0) {
                EXPECT_TRUE(table.emplace(number, "").second) << "error " << number << " explained twice";
            }
            continue;
        }
        // A font macro's words belong to the entry; .PP and the like end it.
        bool fontMacro = false;
        for (std::string_view macro : {".B ", ".I ", ".BR ", ".RB ", ".BI ", ".IB ", ".IR ", ".RI "}) {
            if (line.starts_with(macro)) {
                line = line.substr(macro.size());
                std::erase(line, '"');
                fontMacro = true;
                break;
            }
        }
        if (line.starts_with(".") && !fontMacro) {
            number = -1;
            continue;
        }
        if (number < 0)
            continue;
        // Built afresh rather than replaced in place, which g++ 12 at -O3
        // warns of falsely.
        std::string text;
        for (std::size_t at = 0; at < line.size(); ++at) {
            const bool escape = line[at] == '\\' && at + 1 < line.size();
            if (escape && line[at + 1] == '%')
                ++at;   // it only steers hyphenation: nothing shows
            else if (escape && line[at + 1] == '-')
                text += line[++at];
            else
                text += line[at];
        }
        std::string& entry = table[number];
        if (!entry.empty())
            entry += ' ';
        entry += text;
    }
    return table;
}

// The numbers a fatal report can carry are the ones the manual explains,
// no more and no fewer.
TEST(ErrorNumbers, AreTheOnesTheManualExplains)
{
    namespace Number = ErrorNumber;
    const std::set<int> given = {Number::InvalidPosition, Number::FileNotFound,  Number::DeviceError,
                                 Number::DiskFull,        Number::PastEndOfFile, Number::PermissionDenied,
                                 Number::DriveNotReady,   Number::MediaError,    Number::AccessError};
    std::set<int> explained;
    for (const auto& [number, text] : manualErrorTable()) {
        explained.insert(number);
        EXPECT_FALSE(text.empty()) << "error " << number << " has no explanation";
    }
    EXPECT_EQ(explained, given);
    for (int err = 0; err < 4096; ++err)
        EXPECT_TRUE(given.count(Platform::errorNumberForErrno(err))) << "errno " << err;
}

// A failed file operation reports the number whose explanation in the
// manual fits it.
TEST(ErrorNumbers, FailedCallsGetTheNumberTheManualExplainsThemBy)
{
    const std::map<int, std::string> manual = manualErrorTable();
    const std::pair<int, const char*> cases[] = {
        {EAGAIN, "locked by another program"},
        {EACCES, "locked by another program"},
        {EROFS, "file system is read-only"},
        {EPERM, "immutable"},
        {ENOENT, "vanished"},
        {ENOSPC, "disk is full"},
        {EDQUOT, "disk is full"},
        {EFBIG, "write stopped short"},
        {EIO, "media error"},
        {ENXIO, "not ready"},
        {ENOMEDIUM, "not ready"},
        {EBADF, "allow no writing"},
        {EINVAL, "Another device error"},
        {0, "Another device error"},
    };
    for (const auto& [err, words] : cases) {
        const int number = Platform::errorNumberForErrno(err);
        ASSERT_TRUE(manual.count(number)) << "errno " << err << " gives " << number;
        EXPECT_NE(manual.at(number).find(words), std::string::npos)
            << "errno " << err << " gives " << number << ": " << manual.at(number);
    }
}

// Each cause of a refused write that the save tells apart is explained in
// the manual under the number the save reports it by.
TEST(ErrorNumbers, EveryRefusedWriteIsExplainedUnderItsNumber)
{
    const std::map<int, std::string> manual = manualErrorTable();
    struct Case {
        WriteRefusal refusal;
        int number;
        const char* words;
    };
    const Case cases[] = {
        {{ArchiveAccess::ReadOnlyFileSystem, 0644, 1000, "player", 1000}, 70, "mounted read-only"},
        {{ArchiveAccess::ReadOnlyFile, 0444, 1000, "player", 1000}, 75, "permission bits allow no writing"},
        {{ArchiveAccess::ReadOnlyFile, 0444, 0, "root", 1000}, 75, "names the owner"},
        {{ArchiveAccess::ReadOnlyDenied, 0644, 0, "root", 1000}, 75, "belongs to another user"},
        {{ArchiveAccess::ReadOnlyDenied, 0464, 1000, "player", 1000}, 75, "Its owner may not write it"},
        {{ArchiveAccess::ReadOnlyDenied, 0664, 1000, "player", 1000}, 75, "access control list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(writeRefusedReason("USECODE/EUSECODE.FLX", c.refusal));
        EXPECT_FALSE(writeRefusedReason("USECODE/EUSECODE.FLX", c.refusal).empty());
        ASSERT_TRUE(manual.count(c.number));
        EXPECT_NE(manual.at(c.number).find(c.words), std::string::npos) << manual.at(c.number);
    }
}

}   // namespace
