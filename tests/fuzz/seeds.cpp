// Writes the seed corpus of the fuzz targets: a few small inputs per
// target, each one a case the parser must get right, so that fuzzing
// starts from every branch of interest. All of it is synthetic.
//
//   korvid_fuzz_seeds tests/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ArchiveBytes.h"
#include "core/JournalRecord.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

bool writeSeed(const fs::path& dir, const std::string& name, const Bytes& bytes)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        return false;
    }
    return true;
}

// A file of `length` bytes with the entry count at 84 and entry 1027's
// record at 8344, where they fit; the rest is a repeating filler.
Bytes archive(std::size_t length, std::uint16_t entryCount, std::uint32_t offset, std::uint32_t size)
{
    Bytes file(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        file[i] = static_cast<char>(i * 7 % 251);
    if (length >= 86)
        putLittleEndian(file, 84, entryCount, 2);
    if (length >= 8352) {
        putLittleEndian(file, 8344, offset, 4);
        putLittleEndian(file, 8348, size, 4);
    }
    return file;
}

// A keys input: the decoder's set-up, the split seed, then the stream.
Bytes keyStream(std::uint8_t setup, std::uint32_t splitSeed, const Bytes& stream)
{
    Bytes input(1, static_cast<char>(setup));
    for (int i = 0; i < 4; ++i)
        input += static_cast<char>(splitSeed >> (8 * i) & 0xFF);
    return input + stream;
}

// The bytes of a string literal, embedded zero bytes included.
template <std::size_t N>
Bytes lit(const char (&text)[N])
{
    return Bytes(text, N - 1);
}

Bytes repeat(const Bytes& bytes, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out += bytes;
    return out;
}

constexpr std::uint8_t utf8 = 1;
constexpr std::uint8_t lineFeedIsEnter = 2;

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = true;

    const fs::path archiveDir = root / "archive";
    // The smallest file that can pass: the script is the whole file and ends at its last byte.
    ok &= writeSeed(archiveDir, "script-ends-at-file-end", archive(8352, 1028, 0, 8352));
    ok &= writeSeed(archiveDir, "script-one-byte-too-long", archive(8352, 1028, 0, 8353));
    ok &= writeSeed(archiveDir, "script-of-426-bytes", archive(8400, 1433, 7974, 426));
    ok &= writeSeed(archiveDir, "script-of-425-bytes", archive(8400, 1433, 7974, 425));
    ok &= writeSeed(archiveDir, "entry-count-1027", archive(8400, 1027, 0, 8400));
    ok &= writeSeed(archiveDir, "offset-and-size-near-2g", archive(8400, 1433, 0x7FFFFF00, 0x7FFFFF00));
    // Fails only when the end of the script is summed without 32-bit overflow.
    ok &= writeSeed(archiveDir, "size-near-2g", archive(8400, 1433, 100, 0x7FFFFFFF));
    ok &= writeSeed(archiveDir, "record-cut-short", archive(8348, 1433, 0, 0));
    ok &= writeSeed(archiveDir, "header-only", archive(86, 1433, 0, 0));
    // The script must start after the entry table: 0x80 + 8 x 1028 = 8352.
    ok &= writeSeed(archiveDir, "script-right-after-the-table", archive(8778, 1028, 8352, 426));
    ok &= writeSeed(archiveDir, "script-one-byte-into-the-table", archive(8778, 1028, 8351, 426));

    const fs::path keysDir = root / "keys";
    ok &= writeSeed(keysDir, "cursor-keys",
                    keyStream(utf8, 0x10000001, "\x1b[A\x1bOB\x1b[C\x1b[1;5D\x1b[a\x1bOdx"));
    ok &= writeSeed(
        keysDir, "editing-and-function-keys",
        keyStream(utf8, 0x20000002, "\x1b[3~\x1b[3;5~\x1b[2^\x1b[7$\x1bOP\x1b[15~\x1b[24;2~\x1b[[A\x1bO5Q"));
    ok &= writeSeed(keysDir, "lone-escapes",
                    keyStream(utf8, 0x00000003,
                              "a\x1b\x1b"
                              "b\x1b"));
    ok &= writeSeed(
        keysDir, "utf8-text",
        keyStream(utf8, 0x30000004, "\xc3\xa9\xe2\x94\x80\xe2\x96\xa0\xf0\x9f\x98\x80\xc3(\x1b\xc3\xa9\xc3"));
    ok &= writeSeed(keysDir, "pipe-line-ends",
                    keyStream(utf8 | lineFeedIsEnter, 0x40000005, "y\r\nn\n\r\r\n\x7f\x08"));
    ok &= writeSeed(
        keysDir, "over-long-sequence",
        keyStream(utf8, 0x50000006, "\x1b[" + Bytes(40, '1') + "As\x1b[" + Bytes(35, ';') + "\x1bq"));
    // Text typed right after an Esc that begins as a sequence does, or spells one.
    ok &= writeSeed(keysDir, "text-after-escape",
                    keyStream(utf8, 0x70000008, "\x1b[ -f x ] && ls\r\x1bOdds\x1b[Ss\x1b[<0;1\x1bOSs\x1b[s"));
    ok &=
        writeSeed(keysDir, "eight-bit-bytes", keyStream(0, 0x60000007, lit("\x80\x98\x9f\xfe\x00\x1b\x81")));

    const fs::path lineDir = root / "line";
    ok &= writeSeed(lineDir, "plain-answer", "  yes  \r");
    ok &= writeSeed(lineDir, "quoted-answer-with-comma", "  \"y, fine\"\r");
    ok &= writeSeed(lineDir, "comma-outside-quotes", "y,n\r\"a\" b\r\"open");
    ok &= writeSeed(lineDir, "editing-keys",
                    lit("abc def\0K\0R"
                        "X\0G\0S\0t\0s\0u\t\x08\0M\0H\0;"
                        "\x1bq\r"));
    ok &= writeSeed(lineDir, "past-the-limit", Bytes(250, 'a') + "\t\t" + lit("\0M\0G\0R") + "bb\r");
    ok &= writeSeed(lineDir, "breaks",
                    lit("ab\x03"
                        "cd\0\0"));

    const fs::path menuDir = root / "menu";
    // Clear Demo, go down to Give, select it, save.
    ok &= writeSeed(menuDir, "select-give", Bytes(1, '\0') + "\r" + repeat(lit("\0P"), 14) + "\rS");
    ok &= writeSeed(menuDir, "presets", Bytes(1, '\0') + "cC\rdDnN\r" + lit("\0H\0H\r") + "x\x1b");
    ok &= writeSeed(menuDir, "up-wraps", lit("\0\0H\0H\0P\0;\0\0\r") + "s");
    ok &= writeSeed(menuDir, "whole-keys",
                    lit("\x01\x01S\x02Ss\x02\0S\x00\x01\x98\x01\x1b\x02\x1b[\x03\0Pd\x01s"));
    const fs::path journalDir = root / "journal";
    // Byte 0: the range settling is tried against; bytes 1 and 2: the damage
    // to the first record (none when byte 2 is 0); then the file.
    JournalRecord record;
    record.identity = {2049, 131075};
    record.offset = 24500;
    for (std::size_t i = 0; i < record.before.size(); ++i) {
        record.before[i] = static_cast<std::uint8_t>(0xE0 | (i & 0x0F));
        record.after[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0x0D : i);
    }
    auto journal = [](std::string prefix, const std::vector<JournalRecord>& records, std::size_t cut = 0) {
        const std::vector<std::uint8_t> header = encodeJournalHeader("/games/u8/USECODE/EUSECODE.FLX");
        prefix.append(header.begin(), header.end());
        for (const JournalRecord& r : records) {
            const std::vector<std::uint8_t> encoded = encodeJournalRecord(r);
            prefix.append(encoded.begin(), encoded.end());
        }
        prefix.resize(prefix.size() - cut);
        return prefix;
    };
    JournalRecord done = record;
    done.state = RecordState::Done;
    JournalRecord undoing = record;
    undoing.state = RecordState::Undoing;
    ok &= writeSeed(journalDir, "header-only", journal(lit("\0\0\0"), {}));
    ok &= writeSeed(journalDir, "pending-against-before", journal(lit("\0\0\0"), {record}));
    ok &= writeSeed(journalDir, "done-then-pending-against-a-mix",
                    journal(lit("\x02\0\0") + "\x5A", {done, record}));
    ok &= writeSeed(journalDir, "undoing-against-after", journal(lit("\x01\0\0"), {done, undoing}));
    ok &= writeSeed(journalDir, "damaged-before-byte", journal(lit("\x03\x28\x01"), {record}));
    ok &= writeSeed(journalDir, "second-record-cut-short", journal(lit("\0\0\0"), {done, record}, 10));

    const fs::path textDir = root / "text";
    ok &= writeSeed(textDir, "escape-sequences-in-a-path", "/games/u8\x1b[?25l\x1b(0/USECODE\x1b]0;t\x07");
    ok &= writeSeed(textDir, "c1-raw-and-as-utf8",
                    lit("a\x9b"
                        "2J\xc2\x9b"
                        "2J\xc2\x85\x7f"));
    ok &= writeSeed(textDir, "well-formed-utf8",
                    "\xc2\xa0\xc3\xa9\xe2\x94\x80\xef\xbf\xbd\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    ok &= writeSeed(textDir, "malformed-utf8",
                    lit("\xc0\xaf\xe0\x80\x9b\xed\xa0\x80\xf4\x90\x80\x80\xe2\x94\xc3(\xff\x80"));
    ok &= writeSeed(textDir, "lines", lit("one\nC:\\GAMES\\U8\r\n\n\0end"));
    return ok ? 0 : 1;
}
