// Fuzzes the archive validation over whole files of any bytes and length:
// the probe must hold exactly the bytes validation reads, and the verdict
// must agree with the rules worked out here from the raw bytes, without the
// product's own field readers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "archive/Archive.h"

namespace {

void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "archive fuzz: %s\n", what);
    std::abort();
}

// The byte at pos, zero past the end of the file.
std::uint8_t byteAt(std::span<const std::uint8_t> file, std::size_t pos)
{
    return pos < file.size() ? file[pos] : 0;
}

std::uint32_t littleEndian(std::span<const std::uint8_t> file, std::size_t pos, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint32_t{byteAt(file, pos + static_cast<std::size_t>(i))} << (8 * i);
    return value;
}

// The rules, from the bytes themselves.
std::optional<MenuTarget> expectedTarget(std::span<const std::uint8_t> file)
{
    const auto count = static_cast<std::int16_t>(littleEndian(file, 84, 2));
    const auto offset = static_cast<std::int32_t>(littleEndian(file, 8344, 4));
    const auto size = static_cast<std::int32_t>(littleEndian(file, 8348, 4));
    const auto length = static_cast<std::int64_t>(file.size());
    if (count <= 1027)
        return std::nullopt;
    if (offset < 0 || offset >= length || size < 426)
        return std::nullopt;
    // The script must start after the header and the entry table.
    if (offset < 128 + 8 * std::int64_t{count})
        return std::nullopt;
    if (std::int64_t{offset} + std::int64_t{size} > length)
        return std::nullopt;
    return MenuTarget{count, offset, size, {}};
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const ArchiveProbe probe = probeBytes(file);

    require(probe.fileLength == static_cast<std::int64_t>(size), "probe length is not the file's length");
    for (std::size_t i = 0; i < probe.entryCount.size(); ++i)
        require(probe.entryCount[i] == byteAt(file, 84 + i), "probe entry count differs from bytes 84..85");
    for (std::size_t i = 0; i < probe.record.size(); ++i)
        require(probe.record[i] == byteAt(file, 8344 + i), "probe record differs from bytes 8344..8351");

    const std::optional<MenuTarget> got = validateMenuScript(probe);
    const std::optional<MenuTarget> want = expectedTarget(file);
    require(got.has_value() == want.has_value(), "accepted or refused against the rules");
    if (!got)
        return 0;

    // The rules once more, on the target itself.
    const MenuTarget& target = *got;
    require(target.entryCount > 1027, "entry count does not admit entry 1027");
    require(target.scriptOffset >= 0, "negative script offset");
    require(target.scriptOffset < probe.fileLength, "script starts past the end of the file");
    require(target.scriptSize >= 426, "script too small for the patch");
    require(target.scriptOffset >= entryTableEnd(target.entryCount),
            "script over the header or the entry table");
    require(std::int64_t{target.scriptOffset} + std::int64_t{target.scriptSize} <= probe.fileLength,
            "script ends past the end of the file");
    require(target.entryCount == want->entryCount, "entry count is not the value at 84");
    require(target.scriptOffset == want->scriptOffset, "script offset is not the value at 8344");
    require(target.scriptSize == want->scriptSize, "script size is not the value at 8348");
    require(isExpectedRelease(target) == (target.entryCount == 1433 && target.scriptSize == 17138),
            "expected release misjudged");
    return 0;
}
