#include "core/MenuScript.h"

namespace {

std::int16_t readInt16(const std::uint8_t* bytes)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

std::int32_t readInt32(const std::uint8_t* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[i];
    return static_cast<std::int32_t>(value);
}

// The N bytes at pos, zero where the file ends before them.
template <std::size_t N>
std::array<std::uint8_t, N> bytesAt(std::span<const std::uint8_t> file, std::int64_t pos)
{
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        std::int64_t at = pos + static_cast<std::int64_t>(i);
        if (at < static_cast<std::int64_t>(file.size()))
            out[i] = file[static_cast<std::size_t>(at)];
    }
    return out;
}

// Entry 1027's offset and size as the probe holds them.
std::int32_t probedOffset(const ArchiveProbe& probe)
{
    return readInt32(probe.record.data());
}
std::int32_t probedSize(const ArchiveProbe& probe)
{
    return readInt32(probe.record.data() + 4);
}

}   // namespace

bool isExpectedRelease(const MenuTarget& target)
{
    return target.entryCount == MenuScript::expectedEntryCount &&
           target.scriptSize == MenuScript::expectedScriptSize;
}

ArchiveProbe probeBytes(std::span<const std::uint8_t> file)
{
    ArchiveProbe probe;
    probe.entryCount = bytesAt<2>(file, MenuScript::entryCountPosition);
    probe.record = bytesAt<8>(file, MenuScript::recordPosition);
    probe.fileLength = static_cast<std::int64_t>(file.size());
    return probe;
}

bool entryCountAdmitsScript(const std::array<std::uint8_t, 2>& entryCount)
{
    // Entries are numbered from 0: entry 1027 exists only in an archive of
    // more than 1027 entries.
    return readInt16(entryCount.data()) > MenuScript::entryNumber;
}

std::int64_t entryTableEnd(std::int16_t entryCount)
{
    return MenuScript::entryTablePosition + 8 * std::int64_t{entryCount};
}

std::optional<MenuTarget> validateMenuScript(const ArchiveProbe& probe)
{
    if (!entryCountAdmitsScript(probe.entryCount))
        return std::nullopt;
    const std::int16_t count = readInt16(probe.entryCount.data());
    const std::int32_t offset = probedOffset(probe);
    const std::int32_t size = probedSize(probe);
    if (offset >= probe.fileLength || offset < 0)
        return std::nullopt;
    // A script over the header or the table is no script: a save there
    // would overwrite table records, entry 1027's own among them.
    if (offset < entryTableEnd(count))
        return std::nullopt;
    if (size < MenuScript::smallestScriptSize)
        return std::nullopt;
    // Summed in 64 bits: an offset near the 32-bit limit must not wrap round
    // and pass.
    if (std::int64_t{offset} + std::int64_t{size} > probe.fileLength)
        return std::nullopt;
    return MenuTarget{count, offset, size, {}};
}

std::string validationFailure(const ArchiveProbe& probe)
{
    const std::int16_t count = readInt16(probe.entryCount.data());
    const std::string length = std::to_string(probe.fileLength);
    if (probe.fileLength < MenuScript::entryCountPosition + 2)
        return "the file is " + length + " bytes long and ends before the entry count at byte 84";
    if (!entryCountAdmitsScript(probe.entryCount))
        return "the entry count (byte 84) is " + std::to_string(count) + ", so there is no entry 1027";
    const std::string record = "entry 1027's record (bytes " + std::to_string(MenuScript::recordPosition) +
                               " to " + std::to_string(MenuScript::recordPosition + 7) + ")";
    if (probe.fileLength < MenuScript::recordPosition + 8)
        return "the file is " + length + " bytes long and ends before the end of " + record;
    const std::int32_t offset = probedOffset(probe);
    const std::int32_t size = probedSize(probe);
    const std::string place =
        record + " gives offset " + std::to_string(offset) + " and size " + std::to_string(size) + ", but ";
    if (offset >= probe.fileLength || offset < 0)
        return place + "the offset lies outside the file of " + length + " bytes";
    if (offset < entryTableEnd(count))
        return place + "the script would start inside the entry table of " + std::to_string(count) +
               " entries, which ends at byte " + std::to_string(entryTableEnd(count));
    if (size < MenuScript::smallestScriptSize)
        return place + "the cheat menu needs a script of at least " +
               std::to_string(MenuScript::smallestScriptSize) + " bytes";
    if (std::int64_t{offset} + std::int64_t{size} > probe.fileLength)
        return place + "the script would end at byte " + std::to_string(std::int64_t{offset} + size) +
               ", past the end of the file of " + length + " bytes";
    return {};
}

bool probeMatchesTarget(const ArchiveProbe& probe, const MenuTarget& target)
{
    return readInt16(probe.entryCount.data()) == target.entryCount &&
           probedOffset(probe) == target.scriptOffset && probedSize(probe) == target.scriptSize;
}
