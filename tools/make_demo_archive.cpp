// korvid-make-demo DIR: writes DIR/USECODE/EUSECODE.FLX, a made-up usecode
// archive of the release the patch layout fits, for trying the program out
// without the game. Only the entry count, the entry table and the menu
// bytes of the cheat-menu script mean anything; every other byte is filler.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "archive/MenuPatch.h"
#include "archive/MenuTarget.h"
#include "menu/OptionTable.h"

namespace {

constexpr std::int64_t headerSize = MenuScript::entryTablePosition;
constexpr std::uint32_t otherEntrySize = 12;   // every entry but the script

void putLittleEndian(std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct DemoArchive {
    std::vector<std::uint8_t> bytes;
    std::int64_t scriptOffset = 0;
};

// Header, entry table, the entries in table order, the script among them
// at its own place, holding what a save of the default menu writes.
DemoArchive makeDemoArchive()
{
    const int entries = MenuScript::expectedEntryCount;
    const std::int64_t dataStart = headerSize + 8 * std::int64_t{entries};
    const std::int64_t length = dataStart + std::int64_t{otherEntrySize} * (entries - 1) + MenuScript::expectedScriptSize;

    DemoArchive demo;
    demo.bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < demo.bytes.size(); ++i)
        demo.bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 17 + (i >> 8)));
    putLittleEndian(demo.bytes, MenuScript::entryCountPosition, static_cast<std::uint32_t>(entries), 2);

    std::int64_t next = dataStart;
    for (int k = 0; k < entries; ++k) {
        const std::uint32_t size = k == MenuScript::entryNumber ? static_cast<std::uint32_t>(MenuScript::expectedScriptSize)
                                                                : otherEntrySize;
        if (k == MenuScript::entryNumber)
            demo.scriptOffset = next;
        putLittleEndian(demo.bytes, headerSize + 8 * std::int64_t{k}, static_cast<std::uint32_t>(next), 4);
        putLittleEndian(demo.bytes, headerSize + 8 * std::int64_t{k} + 4, size, 4);
        next += size;
    }

    const MenuSelection selection = initDefault();
    const auto block = buildOptionBlock(selection, optionTable);
    for (std::size_t i = 0; i < block.size(); ++i)
        demo.bytes[static_cast<std::size_t>(demo.scriptOffset + MenuScript::blockOffset) + i] = block[i];
    demo.bytes[static_cast<std::size_t>(demo.scriptOffset + MenuScript::countOffset)] =
        static_cast<std::uint8_t>(selection.stringCount);
    return demo;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvid-make-demo DIR\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "USECODE";
    const std::filesystem::path path = folder / "EUSECODE.FLX";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "korvid-make-demo: cannot make %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }

    const DemoArchive demo = makeDemoArchive();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(demo.bytes.data()), static_cast<std::streamsize>(demo.bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "korvid-make-demo: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("Wrote %s: %zu bytes, %d entries, cheat-menu script (entry %d) of %d bytes at offset %lld\n",
                path.c_str(), demo.bytes.size(), int{MenuScript::expectedEntryCount}, MenuScript::entryNumber,
                static_cast<int>(MenuScript::expectedScriptSize), static_cast<long long>(demo.scriptOffset));
    return 0;
}
