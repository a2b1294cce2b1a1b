// The save journal's bytes and the rules that settle a record: a record
// read back is the one written, a damaged or cut-short one is never read
// as a record, and each state of the range settles as it must.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/JournalRecord.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

JournalRecord sampleRecord(RecordState state = RecordState::Pending)
{
    JournalRecord record;
    record.state = state;
    record.identity = {0x0102030405060708u, 0x1122334455667788u};
    record.offset = 24500;
    for (std::size_t i = 0; i < JournalFormat::rangeSize; ++i) {
        record.before[i] = static_cast<std::uint8_t>(0xE0 | (i & 0x0F));
        record.after[i] = static_cast<std::uint8_t>(i);
    }
    return record;
}

Bytes journalOf(const std::string& path, const std::vector<JournalRecord>& records)
{
    Bytes bytes = encodeJournalHeader(path);
    for (const JournalRecord& record : records) {
        const Bytes encoded = encodeJournalRecord(record);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}

TEST(JournalRecord, ChecksumIsTheUsualCrc32)
{
    const std::string text = "123456789";
    EXPECT_EQ(journalChecksum(Bytes(text.begin(), text.end())), 0xCBF43926u);
}

TEST(JournalRecord, ReadsBackWhatWasWritten)
{
    const std::vector<JournalRecord> records = {sampleRecord(RecordState::Done),
                                                sampleRecord(RecordState::Undoing),
                                                sampleRecord(RecordState::Pending)};
    const Bytes bytes = journalOf("/games/u8/USECODE/EUSECODE.FLX", records);
    ASSERT_EQ(encodeJournalRecord(records[0]).size(), JournalFormat::recordSize);
    const JournalContents contents = decodeJournal(bytes);
    EXPECT_TRUE(contents.headerValid);
    EXPECT_FALSE(contents.damagedTail);
    EXPECT_EQ(contents.archivePath, "/games/u8/USECODE/EUSECODE.FLX");
    EXPECT_EQ(contents.records, records);
    EXPECT_EQ(contents.validSize(), bytes.size());
}

// The state byte alone is rewritten in place as a save goes on: a record
// with it changed to another state still checks out.
TEST(JournalRecord, StateByteIsRewrittenInPlace)
{
    Bytes bytes = journalOf("/a", {sampleRecord(RecordState::Pending)});
    const JournalContents before = decodeJournal(bytes);
    bytes[before.recordPosition(0) + JournalFormat::statePosition] =
        static_cast<std::uint8_t>(RecordState::Done);
    const JournalContents after = decodeJournal(bytes);
    ASSERT_EQ(after.records.size(), 1u);
    EXPECT_EQ(after.records[0].state, RecordState::Done);
}

struct DamageCase {
    const char* name;
    // Changes the bytes of a journal of a header and two records.
    void (*damage)(Bytes& bytes, std::size_t firstRecord);
    bool headerValid;
    std::size_t recordsLeft;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedJournal : public ::testing::TestWithParam<DamageCase> {};

// Whatever does not check out is left out with all that follows it, and
// flagged, so that it can never drive a write into the archive.
TEST_P(DamagedJournal, IsNeverReadAsRecords)
{
    const DamageCase& c = GetParam();
    Bytes bytes = journalOf("/games/u8/USECODE/EUSECODE.FLX", {sampleRecord(), sampleRecord()});
    const std::size_t first = decodeJournal(bytes).recordPosition(0);
    c.damage(bytes, first);
    const JournalContents contents = decodeJournal(bytes);
    EXPECT_EQ(contents.headerValid, c.headerValid);
    EXPECT_EQ(contents.records.size(), c.recordsLeft);
    EXPECT_TRUE(contents.damagedTail);
    for (const JournalRecord& record : contents.records)
        EXPECT_EQ(record, sampleRecord());
}

INSTANTIATE_TEST_SUITE_P(
    Journal, DamagedJournal,
    ::testing::Values(
        DamageCase{"FlippedBeforeByte", [](Bytes& b, std::size_t r) { b[r + 40] ^= 1; }, true, 0},
        DamageCase{"FlippedAfterByteOfTheSecond",
                   [](Bytes& b, std::size_t r) { b[r + JournalFormat::recordSize + 200] ^= 0x80; }, true, 1},
        DamageCase{"FlippedOffset", [](Bytes& b, std::size_t r) { b[r + 21] ^= 1; }, true, 0},
        DamageCase{"BadChecksum", [](Bytes& b, std::size_t r) { b[r + JournalFormat::recordSize - 1] ^= 1; },
                   true, 0},
        DamageCase{"UnknownState", [](Bytes& b, std::size_t r) { b[r + JournalFormat::statePosition] = 'X'; },
                   true, 0},
        DamageCase{"BadRecordMagic", [](Bytes& b, std::size_t r) { b[r] = 'Q'; }, true, 0},
        DamageCase{"SecondCutShort", [](Bytes& b, std::size_t) { b.resize(b.size() - 1); }, true, 1},
        DamageCase{"SecondCutAtItsStart",
                   [](Bytes& b, std::size_t) { b.resize(b.size() - JournalFormat::recordSize + 3); }, true,
                   1},
        DamageCase{"BytesAfterTheLast", [](Bytes& b, std::size_t) { b.push_back(0); }, true, 2},
        DamageCase{"HeaderPathFlipped", [](Bytes& b, std::size_t) { b[12] ^= 1; }, false, 0},
        DamageCase{"HeaderMagic", [](Bytes& b, std::size_t) { b[0] = 'X'; }, false, 0},
        DamageCase{"HeaderCutShort", [](Bytes& b, std::size_t) { b.resize(9); }, false, 0},
        DamageCase{"PathLengthPastTheEnd", [](Bytes& b, std::size_t) { b[8] = 0xFF, b[9] = 0xFF; }, false,
                   0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(JournalRecord, EmptyFileHoldsNothingAndIsNotDamaged)
{
    const JournalContents contents = decodeJournal(Bytes{});
    EXPECT_FALSE(contents.headerValid);
    EXPECT_FALSE(contents.damagedTail);
    EXPECT_TRUE(contents.records.empty());
}

enum class RangeHolds { Before, After, FirstPageNew, EveryOtherByteNew, OneForeignByte, Zeros };

struct SettleCase {
    const char* name;
    RecordState state;
    RangeHolds range;
    Settling expected;
};

void PrintTo(const SettleCase& c, std::ostream* os)
{
    *os << c.name;
}

SaveRangeBytes rangeFor(const JournalRecord& record, RangeHolds holds)
{
    SaveRangeBytes range = record.before;
    switch (holds) {
    case RangeHolds::Before: break;
    case RangeHolds::After: range = record.after; break;
    case RangeHolds::FirstPageNew:
        // A write cut at a page boundary: the first part new, the rest old.
        std::copy(record.after.begin(), record.after.begin() + 76, range.begin());
        break;
    case RangeHolds::EveryOtherByteNew:
        for (std::size_t i = 0; i < range.size(); i += 2)
            range[i] = record.after[i];
        break;
    case RangeHolds::OneForeignByte:
        range = record.after;
        range[100] = 0xAA;   // neither 0xE4 before nor 100 after
        break;
    case RangeHolds::Zeros:
        range.fill(0);
        range[0] = 0x55;
        break;
    }
    return range;
}

class SettlingRecord : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettlingRecord, FollowsWhatTheRangeHolds)
{
    const SettleCase& c = GetParam();
    const JournalRecord record = sampleRecord(c.state);
    EXPECT_EQ(settleRecord(record, rangeFor(record, c.range)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, SettlingRecord,
    ::testing::Values(
        SettleCase{"SaveWentThrough", RecordState::Pending, RangeHolds::After, Settling::MarkDone},
        SettleCase{"SaveNeverReachedTheArchive", RecordState::Pending, RangeHolds::Before, Settling::Drop},
        SettleCase{"SaveTornAtAPage", RecordState::Pending, RangeHolds::FirstPageNew, Settling::PutBack},
        SettleCase{"SaveAppliedInPieces", RecordState::Pending, RangeHolds::EveryOtherByteNew,
                   Settling::PutBack},
        SettleCase{"SaveThenAnotherProgram", RecordState::Pending, RangeHolds::OneForeignByte,
                   Settling::Refuse},
        SettleCase{"SaveThenOtherBytes", RecordState::Pending, RangeHolds::Zeros, Settling::Refuse},
        SettleCase{"UndoWentThrough", RecordState::Undoing, RangeHolds::Before, Settling::Drop},
        SettleCase{"UndoNeverStarted", RecordState::Undoing, RangeHolds::After, Settling::PutBack},
        SettleCase{"UndoTorn", RecordState::Undoing, RangeHolds::FirstPageNew, Settling::PutBack},
        SettleCase{"UndoThenAnotherProgram", RecordState::Undoing, RangeHolds::OneForeignByte,
                   Settling::Refuse},
        SettleCase{"FinishedSaveIsKept", RecordState::Done, RangeHolds::FirstPageNew, Settling::Nothing}),
    [](const auto& param) { return std::string(param.param.name); });

// A save of the menu it found: before and after are one, and the save
// counts as finished.
TEST(JournalRecord, SaveOfTheSameMenuIsFinished)
{
    JournalRecord record = sampleRecord();
    record.after = record.before;
    EXPECT_EQ(settleRecord(record, record.before), Settling::MarkDone);
}

// A new file's name is made from the path and the file, so that another
// file put under the same path starts a journal of its own; every name made
// is one the journal's listing takes, and nothing else is.
TEST(JournalRecord, FileNamesFollowThePathAndTheFile)
{
    const std::string path = "/games/u8/USECODE/EUSECODE.FLX";
    const FileIdentity file{1, 2};
    const std::string a = journalFileName(path, file);
    EXPECT_EQ(a, journalFileName(path, file));
    EXPECT_NE(a, journalFileName("/games/u8b/USECODE/EUSECODE.FLX", file));
    EXPECT_NE(a, journalFileName(path, {1, 3}));
    EXPECT_NE(a, journalFileName(path, file, 1));
    for (const std::string& name : {a, journalFileName(path, {0, 0}, 7)})
        EXPECT_TRUE(isJournalFileName(name)) << name;
    for (std::string_view name : {"archive-0123456789abcdef.journal.new", "archive-0123456789ABCDEF.journal",
                                  "archive-0123456789abcde.journal", "archive-0123456789abcdefg.journal",
                                  "lock", "archive-.journal", "xarchive-0123456789abcdef.journal"})
        EXPECT_FALSE(isJournalFileName(name)) << name;
}

// Whose a journal is: the device number is a hint, the file number and the
// path decide, and a weak claim acts only on a range torn as the record
// says.
struct ClaimCase {
    const char* name;
    FileIdentity archive;
    const char* keyPath;
    Claim claim;
    Settling onTorn;     // the range part old, part new
    Settling onBefore;   // the range as the save found it
    Settling onAfter;    // the range as the save wrote it
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClaimingRecord : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimingRecord, SettlesOnlyWhatIsSurelyTheArchives)
{
    const ClaimCase& c = GetParam();
    const JournalRecord record = sampleRecord(RecordState::Pending);
    const std::string recordedPath = "/media/stick/u8/USECODE/EUSECODE.FLX";
    const Claim claim = claimOf(record, recordedPath, c.archive, c.keyPath);
    EXPECT_EQ(claim, c.claim);
    EXPECT_EQ(settleClaimed(claim, record, rangeFor(record, RangeHolds::FirstPageNew)), c.onTorn);
    EXPECT_EQ(settleClaimed(claim, record, rangeFor(record, RangeHolds::Before)), c.onBefore);
    EXPECT_EQ(settleClaimed(claim, record, rangeFor(record, RangeHolds::After)), c.onAfter);
}

constexpr FileIdentity sameFile{0x0102030405060708u, 0x1122334455667788u};
constexpr FileIdentity otherDevice{0x99, 0x1122334455667788u};
constexpr FileIdentity otherFile{0x0102030405060708u, 0x42};

INSTANTIATE_TEST_SUITE_P(
    Journal, ClaimingRecord,
    ::testing::Values(ClaimCase{"SameFileByAnotherPath", sameFile, "/mnt/bind/u8/USECODE/EUSECODE.FLX",
                                Claim::SameFile, Settling::PutBack, Settling::Drop, Settling::MarkDone},
                      ClaimCase{"ReplugedUnderAnotherDevice", otherDevice,
                                "/media/stick/u8/USECODE/EUSECODE.FLX", Claim::SamePlace, Settling::PutBack,
                                Settling::Drop, Settling::MarkDone},
                      ClaimCase{"ReplugedAndMountedElsewhere", otherDevice,
                                "/media/other/u8/USECODE/EUSECODE.FLX", Claim::FileNumber, Settling::PutBack,
                                Settling::Leave, Settling::Leave},
                      ClaimCase{"AnotherFileUnderTheName", otherFile, "/media/stick/u8/USECODE/EUSECODE.FLX",
                                Claim::PathOnly, Settling::CopyBack, Settling::Leave, Settling::Leave},
                      ClaimCase{"AnotherArchive",
                                {7, 8},
                                "/games/other/USECODE/EUSECODE.FLX",
                                Claim::None,
                                Settling::Leave,
                                Settling::Leave,
                                Settling::Leave}),
    [](const auto& param) { return std::string(param.param.name); });

// A save writes an option block: bytes after that are not one were not
// written by a save.
TEST(JournalRecord, OnlyAnOptionBlockReadsAsWhatASaveWrote)
{
    JournalRecord record = sampleRecord();
    EXPECT_FALSE(afterIsOptionBlock(record));
    MenuSelection selection = initDefault();
    const auto block = buildOptionBlock(selection, optionTable);
    const auto range = buildSaveRange(block, {0x11, 0x22}, static_cast<std::uint8_t>(selection.stringCount));
    std::copy(range.begin(), range.end(), record.after.begin());
    EXPECT_TRUE(afterIsOptionBlock(record));
    record.after.back() = 5;   // the count byte disagrees with the block
    EXPECT_FALSE(afterIsOptionBlock(record));
}

}   // namespace
