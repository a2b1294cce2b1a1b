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

bool probeMatchesTarget(const ArchiveProbe& probe, const MenuTarget& target)
{
    return readInt16(probe.entryCount.data()) == target.entryCount &&
           probedOffset(probe) == target.scriptOffset && probedSize(probe) == target.scriptSize;
}
