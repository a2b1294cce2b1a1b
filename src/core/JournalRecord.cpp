#include "core/JournalRecord.h"

#include <algorithm>

namespace {

void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t getLittle(std::span<const std::uint8_t> in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    return value;
}

// The checksum covers the whole record but its state byte, which alone is
// rewritten in place as the save goes on.
std::uint32_t recordChecksum(std::span<const std::uint8_t> record)
{
    std::vector<std::uint8_t> covered(record.begin(), record.end() - 4);
    covered[JournalFormat::statePosition] = 0;
    return journalChecksum(covered);
}

bool knownState(std::uint8_t byte)
{
    return byte == static_cast<std::uint8_t>(RecordState::Pending) ||
           byte == static_cast<std::uint8_t>(RecordState::Done) ||
           byte == static_cast<std::uint8_t>(RecordState::Undoing);
}

std::optional<JournalRecord> decodeRecord(std::span<const std::uint8_t> bytes)
{
    if (!std::equal(JournalFormat::recordMagic.begin(), JournalFormat::recordMagic.end(), bytes.begin()))
        return std::nullopt;
    const std::uint8_t state = bytes[JournalFormat::statePosition];
    if (!knownState(state))
        return std::nullopt;
    if (getLittle(bytes, JournalFormat::recordSize - 4, 4) != recordChecksum(bytes))
        return std::nullopt;
    JournalRecord record;
    record.state = static_cast<RecordState>(state);
    record.identity.device = getLittle(bytes, 5, 8);
    record.identity.file = getLittle(bytes, 13, 8);
    record.offset = static_cast<std::int64_t>(getLittle(bytes, 21, 8));
    const auto before = bytes.begin() + 29;
    const auto after = before + static_cast<std::ptrdiff_t>(JournalFormat::rangeSize);
    std::copy(before, after, record.before.begin());
    std::copy(after, after + static_cast<std::ptrdiff_t>(JournalFormat::rangeSize), record.after.begin());
    return record;
}

}   // namespace

std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<std::uint8_t> encodeJournalHeader(std::string_view archivePath)
{
    const std::string_view path = archivePath.substr(0, JournalFormat::longestPath);
    std::vector<std::uint8_t> out(JournalFormat::headerMagic.begin(), JournalFormat::headerMagic.end());
    putLittle(out, path.size(), 2);
    out.insert(out.end(), path.begin(), path.end());
    putLittle(out, journalChecksum(out), 4);
    return out;
}

std::vector<std::uint8_t> encodeJournalRecord(const JournalRecord& record)
{
    std::vector<std::uint8_t> out(JournalFormat::recordMagic.begin(), JournalFormat::recordMagic.end());
    out.push_back(static_cast<std::uint8_t>(record.state));
    putLittle(out, record.identity.device, 8);
    putLittle(out, record.identity.file, 8);
    putLittle(out, static_cast<std::uint64_t>(record.offset), 8);
    out.insert(out.end(), record.before.begin(), record.before.end());
    out.insert(out.end(), record.after.begin(), record.after.end());
    out.resize(out.size() + 4);
    const std::uint32_t sum = recordChecksum(out);
    out.resize(out.size() - 4);
    putLittle(out, sum, 4);
    return out;
}

JournalContents decodeJournal(std::span<const std::uint8_t> bytes)
{
    JournalContents contents;
    const std::size_t magicSize = JournalFormat::headerMagic.size();
    if (bytes.size() < magicSize + 2 + 4 ||
        !std::equal(JournalFormat::headerMagic.begin(), JournalFormat::headerMagic.end(), bytes.begin())) {
        contents.damagedTail = !bytes.empty();
        return contents;
    }
    const std::size_t pathSize = getLittle(bytes, magicSize, 2);
    const std::size_t headerSize = magicSize + 2 + pathSize + 4;
    if (pathSize > JournalFormat::longestPath || bytes.size() < headerSize ||
        getLittle(bytes, headerSize - 4, 4) != journalChecksum(bytes.first(headerSize - 4))) {
        contents.damagedTail = true;
        return contents;
    }
    contents.headerValid = true;
    contents.headerSize = headerSize;
    const auto path = bytes.subspan(magicSize + 2, pathSize);
    contents.archivePath.assign(path.begin(), path.end());
    std::size_t at = headerSize;
    while (bytes.size() - at >= JournalFormat::recordSize) {
        std::optional<JournalRecord> record = decodeRecord(bytes.subspan(at, JournalFormat::recordSize));
        if (!record)
            break;
        contents.records.push_back(*record);
        at += JournalFormat::recordSize;
    }
    contents.damagedTail = at != bytes.size();
    return contents;
}

bool rangeIsMix(const JournalRecord& record, std::span<const std::uint8_t> range)
{
    if (range.size() != JournalFormat::rangeSize)
        return false;
    for (std::size_t i = 0; i < range.size(); ++i) {
        if (range[i] != record.before[i] && range[i] != record.after[i])
            return false;
    }
    return true;
}

Settling settleRecord(const JournalRecord& record, std::span<const std::uint8_t> range)
{
    if (record.state == RecordState::Done)
        return Settling::Nothing;
    const bool holdsBefore =
        std::equal(range.begin(), range.end(), record.before.begin(), record.before.end());
    const bool holdsAfter = std::equal(range.begin(), range.end(), record.after.begin(), record.after.end());
    // A save of the menu it found changes nothing: finished either way.
    if (record.state == RecordState::Pending && holdsAfter)
        return Settling::MarkDone;
    if (holdsBefore)
        return Settling::Drop;
    // An undo cut off puts `before` back whatever part of it got there.
    return rangeIsMix(record, range) ? Settling::PutBack : Settling::Refuse;
}

bool rangeIsTorn(const JournalRecord& record, std::span<const std::uint8_t> range)
{
    return rangeIsMix(record, range) && !std::equal(range.begin(), range.end(), record.before.begin()) &&
           !std::equal(range.begin(), range.end(), record.after.begin());
}

bool afterIsOptionBlock(const JournalRecord& record)
{
    const OptionBlockReading reading = readOptionBlock(record.after);
    return reading.fault == BlockFault::None && reading.countAgrees;
}

Claim claimOf(const JournalRecord& last, std::string_view recordedPath, const FileIdentity& archive,
              std::string_view keyPath)
{
    const bool sameNumber = last.identity.file == archive.file;
    if (sameNumber && last.identity.device == archive.device)
        return Claim::SameFile;
    const bool samePath = recordedPath == keyPath.substr(0, JournalFormat::longestPath);
    if (sameNumber)
        return samePath ? Claim::SamePlace : Claim::FileNumber;
    return samePath ? Claim::PathOnly : Claim::None;
}

Settling settleClaimed(Claim claim, const JournalRecord& record, std::span<const std::uint8_t> range)
{
    if (record.state == RecordState::Done)
        return Settling::Nothing;
    switch (claim) {
    case Claim::SameFile:
    case Claim::SamePlace: return settleRecord(record, range);
    case Claim::FileNumber: return rangeIsTorn(record, range) ? Settling::PutBack : Settling::Leave;
    case Claim::PathOnly: return rangeIsTorn(record, range) ? Settling::CopyBack : Settling::Leave;
    case Claim::None: return Settling::Leave;
    }
    return Settling::Leave;
}

namespace {

constexpr std::string_view journalNamePrefix = "archive-";
constexpr std::string_view journalNameSuffix = ".journal";
constexpr std::size_t journalNameDigits = 16;

}   // namespace

bool isJournalFileName(std::string_view name)
{
    if (name.size() != journalNamePrefix.size() + journalNameDigits + journalNameSuffix.size() ||
        !name.starts_with(journalNamePrefix) || !name.ends_with(journalNameSuffix))
        return false;
    const std::string_view digits = name.substr(journalNamePrefix.size(), journalNameDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string journalFileName(std::string_view keyPath, const FileIdentity& identity, unsigned attempt)
{
    // FNV-1a, 64 bits: stable across builds and platforms.
    std::uint64_t hash = 0xCBF29CE484222325u;
    const auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001B3u;
    };
    for (char c : keyPath)
        mix(static_cast<std::uint8_t>(c));
    for (std::uint64_t value : {identity.device, identity.file, std::uint64_t{attempt}})
        for (int i = 0; i < 8; ++i)
            mix(static_cast<std::uint8_t>(value >> (8 * i)));
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(journalNamePrefix);
    for (int shift = 60; shift >= 0; shift -= 4)
        name += digits[(hash >> shift) & 0xF];
    return name + std::string(journalNameSuffix);
}
