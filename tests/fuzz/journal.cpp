// Fuzzes the save journal's reading over files of any bytes: whatever it
// takes for a record must be bytes that encode to exactly that record
// (so a damaged record never passes for one), what it leaves out must be
// flagged, and settling against a range made of the input must follow the
// rules worked out here byte by byte.
//
// Input: byte 0 chooses the range settling is tried against for each record
// (0: its bytes before; 1: after; 2: a mix taken by the bits of the next
// bytes; otherwise the next 152 bytes raw); byte 1 and 2 choose a byte of
// the first record to damage and how; the rest is the journal file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/JournalRecord.h"

namespace {

void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "journal fuzz: %s\n", what);
    std::abort();
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

SaveRangeBytes chosenRange(const JournalRecord& record, std::uint8_t how, std::span<const std::uint8_t> extra)
{
    SaveRangeBytes range{};
    for (std::size_t i = 0; i < range.size(); ++i) {
        const std::uint8_t pick = extra.empty() ? 0 : extra[i % extra.size()];
        switch (how) {
        case 0: range[i] = record.before[i]; break;
        case 1: range[i] = record.after[i]; break;
        case 2: range[i] = (pick >> (i % 8)) & 1 ? record.after[i] : record.before[i]; break;
        default: range[i] = i < extra.size() ? extra[i] : 0; break;
        }
    }
    return range;
}

void checkSettling(const JournalRecord& record, const SaveRangeBytes& range)
{
    const bool before = range == record.before;
    const bool after = range == record.after;
    bool mix = true;
    for (std::size_t i = 0; i < range.size(); ++i)
        mix = mix && (range[i] == record.before[i] || range[i] == record.after[i]);
    require(rangeIsMix(record, range) == mix, "mix misjudged");
    const Settling settling = settleRecord(record, range);
    if (record.state == RecordState::Done) {
        require(settling == Settling::Nothing, "a finished save was settled");
        return;
    }
    // Only a range that is old, new or a mix of the two drives a write.
    if (settling == Settling::PutBack)
        require(mix && !before && !(after && record.state == RecordState::Pending),
                "put back against the rules");
    if (settling == Settling::MarkDone)
        require(after && record.state == RecordState::Pending, "marked done against the rules");
    if (settling == Settling::Drop)
        require(before && !(after && record.state == RecordState::Pending), "dropped against the rules");
    if (settling == Settling::Refuse)
        require(!mix, "refused a range of old and new bytes");
    require(settling != Settling::Nothing, "an unfinished record left as it is");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t how = data[0];
    const std::span<const std::uint8_t> file(data + 3, size - 3);
    const JournalContents contents = decodeJournal(file);

    require(contents.validSize() <= file.size() || !contents.headerValid, "valid part longer than the file");
    if (!contents.headerValid) {
        require(contents.records.empty(), "records without a header");
        require(contents.damagedTail == !file.empty(), "a file without a header not flagged");
        return 0;
    }
    const std::vector<std::uint8_t> header = encodeJournalHeader(contents.archivePath);
    require(sameBytes(header, file.first(contents.headerSize)), "header is not the bytes read");
    require(contents.damagedTail == (contents.validSize() != file.size()), "damage flagged wrongly");
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const std::vector<std::uint8_t> encoded = encodeJournalRecord(contents.records[i]);
        require(sameBytes(encoded, file.subspan(contents.recordPosition(i), JournalFormat::recordSize)),
                "a record read is not the bytes it came from");
        checkSettling(
            contents.records[i],
            chosenRange(contents.records[i], how, file.subspan(0, std::min<std::size_t>(file.size(), 152))));
    }

    // One byte of the first record changed, its state byte aside: the
    // record no longer reads.
    if (!contents.records.empty() && data[2] != 0) {
        const std::size_t at = data[1] % JournalFormat::recordSize;
        if (at != JournalFormat::statePosition) {
            std::vector<std::uint8_t> damaged(file.begin(), file.end());
            damaged[contents.recordPosition(0) + at] ^= data[2];
            require(decodeJournal(damaged).records.empty(), "a damaged record was read");
        }
    }
    return 0;
}
