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
#include "core/OptionBlock.h"

namespace JournalFormat {
// "KORVIDJ" and the format's version.
constexpr std::array<std::uint8_t, 8> headerMagic = {'K', 'O', 'R', 'V', 'I', 'D', 'J', 1};
constexpr std::array<std::uint8_t, 4> recordMagic = {'K', 'V', 'R', 1};
constexpr std::size_t rangeSize = static_cast<std::size_t>(MenuScript::saveRangeSize);
// magic, state, device, file, offset, before, after, checksum
constexpr std::size_t recordSize = 4 + 1 + 8 + 8 + 8 + rangeSize + rangeSize + 4;
// Where the state byte lies in a record: the one byte rewritten in place.
constexpr std::size_t statePosition = 4;
// The longest archive path a header holds (its length is two bytes); a
// longer one is kept cut short. The path tells a person which archive a
// file is for and helps find a disk plugged in again; the records are
// matched by the file itself.
constexpr std::size_t longestPath = 0xFFFF;
// Saves kept per archive, oldest dropped first.
constexpr std::size_t keptSaves = 20;
// The whole journal folder is kept under this many bytes by dropping the
// oldest finished histories; one archive's file is about 7 KiB (the header
// with its path, and 20 records of 337 bytes).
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
    Leave,      // the record is another file's, or may be: kept for that file, nothing done here
    CopyBack,   // another file under the name is torn as the record says: the user's copy should go back
};
Settling settleRecord(const JournalRecord& record, std::span<const std::uint8_t> range);

// True when every byte of range is the byte before or the byte after: what
// a write cut off at any place (or applied in any pieces) leaves.
bool rangeIsMix(const JournalRecord& record, std::span<const std::uint8_t> range);

// True when every byte of range is the byte before or the byte after, and
// it holds neither whole: what only a write cut off part-way leaves.
bool rangeIsTorn(const JournalRecord& record, std::span<const std::uint8_t> range);

// True when the bytes after read as what a save writes: well-formed option
// records closed by "Done", and a count byte that agrees with them. A record
// that says otherwise was not written by a save, and is never acted on.
bool afterIsOptionBlock(const JournalRecord& record);

// Whose a journal's records are: its last record's file, and the path its
// header names, against the archive a run has found. The device number is a
// hint only: a disk plugged in again, or an image on another loop device,
// comes back under another one with the same files.
enum class Claim {
    None,         // another archive's
    SameFile,     // the device and the file number: the same file, by whatever path
    SamePlace,    // the file number and the path, under another device number
    FileNumber,   // only the file number: the same file on a disk mounted elsewhere, or another with that
                  // number
    PathOnly,     // only the path: another file stands under the name now
};
Claim claimOf(const JournalRecord& last, std::string_view recordedPath, const FileIdentity& archive,
              std::string_view keyPath);

// What settling does with the last record of a journal claimed so, the
// range as it holds now. Only the same file, or the same place, is settled
// on every rule; a weaker claim acts on a torn range alone, the one state no
// other file shows by chance, and otherwise leaves the record to the file
// it belongs to.
Settling settleClaimed(Claim claim, const JournalRecord& record, std::span<const std::uint8_t> range);

// The names of journal files: "archive-", 16 hexadecimal digits, ".journal".
bool isJournalFileName(std::string_view name);

// The name of a new journal for the archive at keyPath with identity: a
// hash of both, so that another file put under the same name starts one of
// its own. Another `attempt` gives another name, for one already taken.
std::string journalFileName(std::string_view keyPath, const FileIdentity& identity, unsigned attempt = 0);
