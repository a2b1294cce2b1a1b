// The save journal's bytes: one file per archive, a header naming the
// archive, then one fixed-size record per save (the range's place, the
// bytes before and after it, and how far the save got), and the rules that
// settle a record against what the range holds now. Pure: the file layer
// reads and writes the bytes (platform/JournalFile.h).
//
// A record is written and flushed before the archive is touched, so a save
// cut off at any moment leaves either no record (nothing written) or a
// record that says what to put back. A record whose bytes do not check out
// is never acted on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileIdentity.h"
#include "core/MenuScript.h"

namespace JournalFormat {
// "KORVIDJ" and the format's version.
constexpr std::array<std::uint8_t, 8> headerMagic = {'K', 'O', 'R', 'V', 'I', 'D', 'J', 1};
constexpr std::array<std::uint8_t, 4> recordMagic = {'K', 'V', 'R', 1};
constexpr std::size_t rangeSize = static_cast<std::size_t>(MenuScript::saveRangeSize);
// magic, state, device, file, offset, before, after, checksum
constexpr std::size_t recordSize = 4 + 1 + 8 + 8 + 8 + rangeSize + rangeSize + 4;
// Where the state byte lies in a record: the one byte rewritten in place.
constexpr std::size_t statePosition = 4;
// The longest archive path a header holds.
constexpr std::size_t longestPath = 4096;
// Saves kept per archive, oldest dropped first.
constexpr std::size_t keptSaves = 20;
// The whole journal folder is kept under this many bytes; one archive's
// file is at most about 11 KiB (header, path and 20 records).
constexpr std::int64_t folderBound = std::int64_t{64} * 1024;
}   // namespace JournalFormat

using SaveRangeBytes = std::array<std::uint8_t, JournalFormat::rangeSize>;

// How far a save (or the undo of one) got.
enum class RecordState : std::uint8_t {
    Pending = 'P',   // recorded; the archive may be written, part-written or untouched
    Done = 'D',      // the write and its flush returned: the range holds `after`
    Undoing = 'U',   // an undo is putting `before` back
};

struct JournalRecord {
    RecordState state = RecordState::Pending;
    FileIdentity identity;     // the archive written
    std::int64_t offset = 0;   // the range's first byte in the archive
    SaveRangeBytes before{};
    SaveRangeBytes after{};
    bool operator==(const JournalRecord&) const = default;
};

// CRC-32 (the polynomial of zip and PNG).
std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encodeJournalHeader(std::string_view archivePath);
std::vector<std::uint8_t> encodeJournalRecord(const JournalRecord& record);

// A journal file as read. Everything after the first byte that does not
// check out (a bad magic, state or checksum, a record cut short) is left
// out and flagged: it is never acted on, and the next write cuts it off.
struct JournalContents {
    bool headerValid = false;
    std::string archivePath;
    std::size_t headerSize = 0;
    std::vector<JournalRecord> records;   // oldest first
    bool damagedTail = false;             // bytes after the last good record
    // Where record i starts in the file.
    std::size_t recordPosition(std::size_t i) const { return headerSize + i * JournalFormat::recordSize; }
    // The bytes that check out: the header and the good records.
    std::size_t validSize() const { return recordPosition(records.size()); }
};
JournalContents decodeJournal(std::span<const std::uint8_t> bytes);

// What the start of a run does with a record, given what its range holds now.
enum class Settling {
    Nothing,    // a finished save: kept for --undo
    MarkDone,   // the save went through: the record becomes a finished one
    Drop,       // the range holds `before`: nothing reached the archive, or the undo did
    PutBack,    // the range is part old, part new: `before` goes back
    Refuse,     // the range holds bytes that are neither: another program wrote it
};
Settling settleRecord(const JournalRecord& record, std::span<const std::uint8_t> range);

// True when every byte of range is the byte before or the byte after: what
// a write cut off at any place (or applied in any pieces) leaves.
bool rangeIsMix(const JournalRecord& record, std::span<const std::uint8_t> range);

// The journal's file name for an archive's path: a hash of the path, so
// that each archive has a file of its own.
std::string journalFileName(std::string_view archivePath);
