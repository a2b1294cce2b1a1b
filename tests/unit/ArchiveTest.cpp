// Finding the archive and validating the cheat-menu script: the rules over
// probes, and the same rules reached through real files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticArchive.h"
#include "ValidationCases.h"
#include "archive/Archive.h"

namespace fs = std::filesystem;

namespace {

const std::int32_t usualOffset = scriptOffsetOf({});

void expectTargetOf(const ValidationCase& c, const std::optional<MenuTarget>& target)
{
    ASSERT_EQ(target.has_value(), c.passes);
    if (!target)
        return;
    EXPECT_EQ(target->entryCount, c.layout.entryCount);
    EXPECT_EQ(target->scriptOffset, scriptOffsetOf(c.layout));
    EXPECT_EQ(target->scriptSize, c.layout.scriptSize);
    EXPECT_EQ(isExpectedRelease(*target), c.expectedRelease);
}

TEST(ArchiveValidation, RulesOverProbes)
{
    for (const auto& c : validationCases()) {
        SCOPED_TRACE(c.name);
        const auto bytes = makeArchiveBytes(c.layout);
        expectTargetOf(c, validateMenuScript(probeBytes(bytes)));
    }
}

// The reason a probe fails is empty exactly when validation passes it, and
// names the rule that failed with the figures that failed it.
TEST(ArchiveValidation, TheFailureSaysWhichRuleAndItsFigures)
{
    for (const auto& c : validationCases()) {
        SCOPED_TRACE(c.name);
        const ArchiveProbe probe = probeBytes(makeArchiveBytes(c.layout));
        EXPECT_EQ(validationFailure(probe).empty(), validateMenuScript(probe).has_value());
    }
    const std::string record = "entry 1027's record (bytes 8344 to 8351) gives offset ";
    const std::string usual = std::to_string(usualOffset);
    const std::string usualEnd = std::to_string(scriptEndOf(usualOffset, 17138));
    const std::pair<ArchiveLayout, std::string> reasons[] = {
        {withLength(84), "the file is 84 bytes long and ends before the entry count at byte 84"},
        {withCount(1027), "the entry count (byte 84) is 1027, so there is no entry 1027"},
        {withCount(-1), "the entry count (byte 84) is -1, so there is no entry 1027"},
        {withLength(MenuScript::recordPosition + 6),
         "the file is 8350 bytes long and ends before the end of entry 1027's record (bytes 8344 to 8351)"},
        {withOffset(40000, 40000),
         record + "40000 and size 17138, but the offset lies outside the file of 40000 bytes"},
        {withOffset(tableEnd - 1, 40000),
         record + std::to_string(tableEnd - 1) +
             " and size 17138, but the script would start inside the entry table of 1433 entries, which "
             "ends at byte " +
             std::to_string(tableEnd)},
        {withSize(425),
         record + usual + " and size 425, but the cheat menu needs a script of at least 426 bytes"},
        {withLength(scriptEndOf(usualOffset, 17138) - 1),
         record + usual + " and size 17138, but the script would end at byte " + usualEnd +
             ", past the end of the file of " + std::to_string(scriptEndOf(usualOffset, 17138) - 1) +
             " bytes"},
    };
    for (const auto& [layout, reason] : reasons)
        EXPECT_EQ(validationFailure(probeBytes(makeArchiveBytes(layout))), reason);
}

TEST(ArchiveValidation, SameRulesThroughFiles)
{
    for (const auto& c : validationCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto bytes = makeArchiveBytes(c.layout);
        const fs::path path = writeArchive(dir.path, bytes);
        const int descriptors = openDescriptorCount();

        const LocateResult result = locateMenuScript(dir.path);

        EXPECT_FALSE(result.fault.has_value());
        expectTargetOf(c, result.target);
        if (result.target) {
            // The menu bytes as the file holds them, zero past its end.
            std::vector<std::uint8_t> menu(menuBytesSize, 0);
            for (std::size_t i = 0; i < menu.size(); ++i) {
                const auto at = static_cast<std::size_t>(result.target->scriptOffset) + 274 + i;
                if (at < bytes.size())
                    menu[i] = bytes[at];
            }
            EXPECT_EQ(std::vector<std::uint8_t>(result.menuBytes.begin(), result.menuBytes.end()), menu);
        }
        EXPECT_EQ(openDescriptorCount(), descriptors) << "the archive was left open";
        EXPECT_EQ(readFileBytes(path), bytes) << "validation changed the file";
    }
}

// Probes made by hand for offsets and lengths no test file could have.
ArchiveProbe probeOf(std::int16_t count, std::int32_t offset, std::int32_t size, std::int64_t length)
{
    ArchiveProbe probe;
    const auto c = static_cast<std::uint16_t>(count);
    probe.entryCount = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)};
    const auto o = static_cast<std::uint32_t>(offset);
    const auto s = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) {
        probe.record[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(o >> (8 * i));
        probe.record[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(s >> (8 * i));
    }
    probe.fileLength = length;
    return probe;
}

TEST(ArchiveValidation, ScriptEndIsSummedWithoutOverflow)
{
    struct Case {
        const char* name;
        std::int32_t offset;
        std::int32_t size;
        std::int64_t length;
        bool passes;
    };
    const Case cases[] = {
        // In 32 bits these sums wrap round to negative and would pass.
        {"offset near the limit, script past the end", INT32_MAX - 1000, 17138, INT32_MAX, false},
        {"size near the limit", tableEnd, INT32_MAX, INT32_MAX, false},
        {"script ends at the 32-bit limit", INT32_MAX - 17138, 17138, INT32_MAX, true},
        {"script ends beyond the 32-bit limit in a longer file", INT32_MAX - 1000, 17138,
         std::int64_t{1} << 32, true},
        {"size at the limit in a longer file", tableEnd, INT32_MAX, std::int64_t{tableEnd} + INT32_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = validateMenuScript(probeOf(1433, c.offset, c.size, c.length));
        ASSERT_EQ(target.has_value(), c.passes);
        if (target) {
            EXPECT_EQ(target->scriptOffset, c.offset);
            EXPECT_EQ(target->scriptSize, c.size);
        }
    }
}

// The table's end moves with the entry count, which is signed: the
// largest count puts it at 0x80 + 8 x 32767, past any 16-bit value.
TEST(ArchiveValidation, TheTablesEndFollowsTheEntryCount)
{
    EXPECT_EQ(entryTableEnd(1433), tableEnd);
    EXPECT_EQ(entryTableEnd(1028), 128 + 8 * 1028);
    EXPECT_EQ(entryTableEnd(INT16_MAX), 128 + 8 * std::int64_t{INT16_MAX});
    const std::int64_t end = entryTableEnd(INT16_MAX);
    EXPECT_FALSE(validateMenuScript(probeOf(INT16_MAX, static_cast<std::int32_t>(end - 1), 17138, 1 << 20)));
    EXPECT_TRUE(validateMenuScript(probeOf(INT16_MAX, static_cast<std::int32_t>(end), 17138, 1 << 20)));
}

// The save compares what it reads under its lock with the target: every
// field counts, the file's length does not.
TEST(ArchiveValidation, ProbeMatchesOnlyItsOwnTarget)
{
    const MenuTarget target{1433, 40000, 17138, {}};
    struct Case {
        const char* name;
        ArchiveProbe probe;
        bool matches;
    };
    const Case cases[] = {
        {"the same fields", probeOf(1433, 40000, 17138, 60000), true},
        {"the same fields, another length", probeOf(1433, 40000, 17138, 90000), true},
        {"another entry count", probeOf(1434, 40000, 17138, 60000), false},
        {"another offset", probeOf(1433, 40016, 17138, 60000), false},
        {"another size", probeOf(1433, 40000, 17139, 60000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probeMatchesTarget(c.probe, target), c.matches);
    }
}

TEST(ArchiveValidation, LargeSparseArchiveIsCheckedIn64Bits)
{
    struct Case {
        const char* name;
        std::int32_t offset;
        bool passes;
    };
    const Case cases[] = {
        {"script ends at the file's end", INT32_MAX - 17138, true},
        {"script runs 32-bit-wrapping past the end", INT32_MAX - 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeSparseArchive(dir.path, withOffset(c.offset, INT32_MAX));
        const LocateResult result = locateMenuScript(dir.path);
        EXPECT_FALSE(result.fault.has_value());
        EXPECT_EQ(result.target.has_value(), c.passes);
    }
}

// Validation reads the 2 count bytes, only when the count passes the 8
// record bytes, and only for a valid script its 152 menu bytes (the menu
// starts from them): never the rest of the script or of the file.
TEST(ArchiveValidation, ReadsOnlyTheCountTheRecordAndTheMenu)
{
    if (!ioCounters())
        GTEST_SKIP() << "no /proc/self/io to count bytes read";
    struct Case {
        const char* name;
        ArchiveLayout layout;
        std::int64_t bytesRead;
    };
    const Case cases[] = {
        {"count fails: the record is not read", withCount(1027), 2},
        {"count passes, offset fails", withOffset(-1, 40000), 10},
        {"passes", {}, 10 + 152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path archive = writeArchive(dir.path, makeArchiveBytes(c.layout));
        const std::vector<std::uint8_t> original = readFileBytes(archive);
        const IoCounters before = *ioCounters();
        locateMenuScript(dir.path);
        const IoCounters after = *ioCounters();
        EXPECT_EQ(after.bytesRead - before.bytesRead, c.bytesRead);
        // The archive's own bytes: the process's write count also holds the
        // sanitizers' probes of memory, which go through a pipe.
        EXPECT_EQ(readFileBytes(archive), original);
    }
}

// How each entry of a lookup case is made, relative to the game folder.
enum class Make { Archive, Folder, PlainFile, DanglingLink };

struct LookupCase {
    const char* name;
    std::vector<std::pair<std::string, Make>> entries;
    std::optional<std::string> found;   // relative to the game folder
};

void makeEntry(const fs::path& gameDir, const std::string& relative, Make kind)
{
    const fs::path path = gameDir / relative;
    if (kind == Make::Folder) {
        fs::create_directories(path);
        return;
    }
    fs::create_directories(path.parent_path());
    if (kind == Make::DanglingLink) {
        fs::create_symlink("nowhere", path);
        return;
    }
    std::ofstream out(path, std::ios::binary);
    if (kind == Make::Archive) {
        const auto bytes = makeArchiveBytes();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    } else {
        out << "not an archive";
    }
}

TEST(ArchiveLookup, MatchesEachComponentIgnoringCase)
{
    const LookupCase cases[] = {
        {"exact", {{"USECODE/EUSECODE.FLX", Make::Archive}}, "USECODE/EUSECODE.FLX"},
        {"all lower case", {{"usecode/eusecode.flx", Make::Archive}}, "usecode/eusecode.flx"},
        {"mixed case", {{"UseCode/EUSECODE.flx", Make::Archive}}, "UseCode/EUSECODE.flx"},
        {"exact preferred over a variant",
         {{"usecode/eusecode.flx", Make::Archive}, {"USECODE/EUSECODE.FLX", Make::Archive}},
         "USECODE/EUSECODE.FLX"},
        {"exact file name preferred inside a variant folder",
         {{"usecode/eusecode.flx", Make::Archive}, {"usecode/EUSECODE.FLX", Make::Archive}},
         "usecode/EUSECODE.FLX"},
        {"lowest variant in byte order",
         {{"usecode/eusecode.flx", Make::Archive},
          {"useCODE/eusecode.flx", Make::Archive},
          {"Usecode/eusecode.flx", Make::Archive}},
         "Usecode/eusecode.flx"},
        {"a folder without the archive gives way",
         {{"USECODE", Make::Folder}, {"usecode/eusecode.flx", Make::Archive}},
         "usecode/eusecode.flx"},
        {"a file named like the folder gives way",
         {{"USECODE", Make::PlainFile}, {"usecode/EUSECODE.FLX", Make::Archive}},
         "usecode/EUSECODE.FLX"},
        {"a dangling link gives way",
         {{"usecode/EUSECODE.FLX", Make::DanglingLink}, {"usecode/eusecode.flx", Make::Archive}},
         "usecode/eusecode.flx"},
        {"a folder under the exact name gives way to a variant beside it",
         {{"USECODE/EUSECODE.FLX", Make::Folder}, {"USECODE/eusecode.flx", Make::Archive}},
         "USECODE/eusecode.flx"},
        {"a folder under the exact name gives way to a variant folder",
         {{"USECODE/EUSECODE.FLX", Make::Folder}, {"usecode/EUSECODE.FLX", Make::Archive}},
         "usecode/EUSECODE.FLX"},
        {"a folder under a variant name gives way to the next variant",
         {{"USECODE/EUSECODE.flx", Make::Folder}, {"USECODE/eusecode.flx", Make::Archive}},
         "USECODE/eusecode.flx"},
        {"only similar names",
         {{"USECODE/EUSECODE.FL", Make::Archive},
          {"USECODE/EUSECODE.FLX.bak", Make::Archive},
          {"USECODE2/EUSECODE.FLX", Make::Archive},
          {"SECODE/EUSECODE.FLX", Make::Archive}},
         std::nullopt},
        {"empty game folder", {}, std::nullopt},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where case variants are one file, the exact name always wins.
        if (fileSystemIgnoresCase() && c.found && *c.found != "USECODE/EUSECODE.FLX") {
            skipped = true;
            continue;
        }
        TempDir dir;
        for (const auto& [relative, kind] : c.entries)
            makeEntry(dir.path, relative, kind);

        const auto found = Platform::searchArchive(dir.path).path;

        ASSERT_EQ(found.has_value(), c.found.has_value());
        EXPECT_EQ(Platform::archiveExists(dir.path), c.found.has_value());
        if (!found)
            continue;
        EXPECT_EQ(*found, dir.path / *c.found);
        const LocateResult result = locateMenuScript(dir.path);
        EXPECT_TRUE(result.target.has_value());
        EXPECT_FALSE(result.fault.has_value());
    }
    if (skipped)
        GTEST_SKIP() << "this file system ignores letter case: the case variants were not tried";
}

TEST(ArchiveLookup, MissingGameFolderFindsNothing)
{
    TempDir dir;
    EXPECT_FALSE(Platform::searchArchive(dir.path / "no such folder").path.has_value());
    EXPECT_FALSE(Platform::archiveExists(dir.path / "no such folder"));
}

// The lookup's answer as seen by a user whom the mode bits bind: in a child
// that drops to the user nobody when the tests run as the superuser, whom
// no mode bits stop. "found" or "missing", then "denied <folder>" relative
// to the game folder ("." for itself), then the lookup fault's reason.
std::string searchAsUnprivileged(const fs::path& gameDir)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        const Platform::ArchiveSearch search = Platform::searchArchive(gameDir);
        std::string answer = search.path && fs::is_regular_file(*search.path) ? "found" : "missing";
        if (!search.deniedFolder.empty())
            answer += ", denied " + search.deniedFolder.lexically_relative(gameDir).string() + ": " +
                      search.deniedText;
        if (const std::optional<Fault> fault = lookupFault(gameDir))
            answer += "; " + std::to_string(fault->errorNumber) + " " + fault->reason;
        const bool written = write(pipeEnds[1], answer.data(), answer.size()) == ssize_t(answer.size());
        _exit(written ? 0 : 4);
    }
    close(pipeEnds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed with status " + std::to_string(status);
    return answer;
}

// A folder that cannot be searched or listed is said as such: the archive
// may be there, and "not found" would send the user looking elsewhere. A
// folder that can only be searched still gives the archive under its exact
// name, and only a listing finds another letter case.
TEST(ArchiveLookup, AFolderThatCannotBeReadIsPermissionDenied)
{
    struct Case {
        const char* name;
        const char* folder;    // USECODE's name
        const char* archive;   // EUSECODE.FLX's name
        fs::perms gameMode;
        fs::perms folderMode;
        std::string answer;   // with <game> for the game folder's absolute path
    };
    const fs::perms all = fs::perms::all;
    const fs::perms none = fs::perms::none;
    const fs::perms searchOnly = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const fs::perms listOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::string deniedText = std::make_error_code(std::errc::permission_denied).message();
    const auto denied = [&](const std::string& folder, const std::string& shown) {
        return "missing, denied " + folder + ": " + deniedText +
               "; 70 cannot look for USECODE/EUSECODE.FLX in the folder " + shown + ": " + deniedText;
    };
    const std::vector<Case> cases = {
        {"readable", "USECODE", "EUSECODE.FLX", all, all, "found"},
        {"readable, no archive", "USECODE", "OTHER.FLX", all, all, "missing"},
        {"game folder mode 0000", "USECODE", "EUSECODE.FLX", none, all, denied(".", "<game>")},
        {"USECODE mode 0000", "USECODE", "EUSECODE.FLX", all, none, denied("USECODE", "<game>/USECODE")},
        {"game folder search only, exact names", "USECODE", "EUSECODE.FLX", searchOnly, all, "found"},
        {"game folder search only, other case", "usecode", "EUSECODE.FLX", searchOnly, all,
         denied(".", "<game>")},
        {"game folder list only", "USECODE", "EUSECODE.FLX", listOnly, all, denied(".", "<game>")},
        {"USECODE search only, exact names", "USECODE", "EUSECODE.FLX", all, searchOnly, "found"},
        {"USECODE search only, other case", "USECODE", "eusecode.flx", all, searchOnly,
         denied("USECODE", "<game>/USECODE")},
        {"USECODE list only", "Usecode", "EUSECODE.FLX", all, listOnly, denied("Usecode", "<game>/Usecode")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path game = dir.path / "game";
        makeEntry(game, std::string(c.folder) + "/" + c.archive, Make::Archive);
        // The user nobody must reach the game folder.
        fs::permissions(dir.path, all);
        fs::permissions(game / c.folder, c.folderMode);
        fs::permissions(game, c.gameMode);
        std::string expected = c.answer;
        for (std::size_t at; (at = expected.find("<game>")) != std::string::npos;)
            expected.replace(at, 6, game.string());
        EXPECT_EQ(searchAsUnprivileged(game), expected);
        fs::permissions(game, all);
        fs::permissions(game / c.folder, all);
    }
}

// The folder named on the command line: the game folder itself, or the
// USECODE folder or the archive in it, any letter case, standing for it.
TEST(ArchiveLookup, ResolveGameFolderTakesTheFolderUSECODEOrTheArchive)
{
    TempDir dir;
    const fs::path game = dir.path / "u8";
    makeEntry(game, "Usecode/eusecode.flx", Make::Archive);
    makeEntry(dir.path, "other/USECODE/EUSECODE.FLX/inside",
              Make::PlainFile);   // the archive's name on a folder
    makeEntry(dir.path, "nested/USECODE/USECODE/EUSECODE.FLX", Make::Archive);
    makeEntry(dir.path, "plain/USECODE/NOTES.TXT", Make::PlainFile);
    struct Case {
        fs::path given;
        fs::path resolved;
    };
    const std::vector<Case> cases = {
        {"", "."},
        {".", "."},
        {game, game},
        {game / "Usecode", game},
        {game.string() + "/Usecode/", game},
        {game / "Usecode" / ".", game},
        {game / "Usecode" / "eusecode.flx", game},
        {game / "Usecode" / ".." / "Usecode" / "eusecode.flx", game},
        // A game folder that happens to be named USECODE holds the archive itself.
        {dir.path / "nested" / "USECODE", dir.path / "nested" / "USECODE"},
        {dir.path / "nested" / "USECODE" / "USECODE", dir.path / "nested" / "USECODE"},
        // A USECODE folder without the archive still stands for the folder above.
        {dir.path / "plain" / "USECODE", dir.path / "plain"},
        // Other names, a folder of the archive's name, nothing at all: as given.
        {dir.path / "plain" / "USECODE" / "NOTES.TXT", dir.path / "plain" / "USECODE" / "NOTES.TXT"},
        {dir.path / "other" / "USECODE" / "EUSECODE.FLX", dir.path / "other" / "USECODE" / "EUSECODE.FLX"},
        {dir.path / "gone" / "USECODE", dir.path / "gone" / "USECODE"},
        {dir.path / "gone" / "USECODE" / "EUSECODE.FLX", dir.path / "gone" / "USECODE" / "EUSECODE.FLX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        EXPECT_EQ(Platform::resolveGameFolder(c.given), c.resolved);
    }
}

// Something other than a regular file under the archive's name: it does not
// exist for the program, and validating it fails quietly without blocking.
TEST(ArchiveLookup, OnlyARegularFileCounts)
{
    struct Case {
        const char* name;
        bool (*make)(const fs::path& archive);
        bool exists;
        int faultNumber = 0;   // none
    };
    const Case cases[] = {
        {"directory", [](const fs::path& p) { return fs::create_directory(p); }, false},
        {"FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, false},
        // Nothing is found at all, as if the archive had vanished.
        {"dangling symlink", [](const fs::path& p) { return symlink("nowhere", p.c_str()) == 0; }, false,
         ErrorNumber::FileNotFound},
        {"symlink to a directory", [](const fs::path& p) { return symlink("..", p.c_str()) == 0; }, false},
        {"symlink to an archive",
         [](const fs::path& p) {
             writeArchive(p.parent_path() / "elsewhere", makeArchiveBytes());
             return symlink("elsewhere/USECODE/EUSECODE.FLX", p.c_str()) == 0;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.path / "USECODE");
        ASSERT_TRUE(c.make(dir.path / "USECODE" / "EUSECODE.FLX"));
        const int descriptors = openDescriptorCount();

        EXPECT_EQ(Platform::archiveExists(dir.path), c.exists);
        const LocateResult result = locateMenuScript(dir.path);
        EXPECT_EQ(result.target.has_value(), c.exists);
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_EQ(result.fault ? result.fault->errorNumber : 0, c.faultNumber);
    }
}

// The target names the file read, so a save can tell whether the name still
// leads to it.
TEST(ArchiveLocate, TargetCarriesTheIdentityOfTheFileRead)
{
    if (fileSystemIgnoresCase())
        GTEST_SKIP() << "this file system ignores letter case: no case variant can stand beside the archive";
    TempDir dir;
    writeArchive(dir.path, makeArchiveBytes());
    makeEntry(dir.path, "USECODE/eusecode.flx", Make::Archive);
    struct stat exact {};
    struct stat variant {};
    ASSERT_EQ(stat((dir.path / "USECODE/EUSECODE.FLX").c_str(), &exact), 0);
    ASSERT_EQ(stat((dir.path / "USECODE/eusecode.flx").c_str(), &variant), 0);

    const LocateResult first = locateMenuScript(dir.path);
    ASSERT_TRUE(first.target.has_value());
    EXPECT_EQ(first.target->identity.device, static_cast<std::uint64_t>(exact.st_dev));
    EXPECT_EQ(first.target->identity.file, static_cast<std::uint64_t>(exact.st_ino));

    fs::remove(dir.path / "USECODE/EUSECODE.FLX");
    const LocateResult second = locateMenuScript(dir.path);
    ASSERT_TRUE(second.target.has_value());
    EXPECT_EQ(second.target->identity.file, static_cast<std::uint64_t>(variant.st_ino));
    EXPECT_NE(second.target->identity, first.target->identity);
}

TEST(ArchiveLocate, ReadOnlyArchiveStillPasses)
{
    TempDir dir;
    const auto bytes = makeArchiveBytes();
    const fs::path path = writeArchive(dir.path, bytes);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    EXPECT_TRUE(Platform::archiveExists(dir.path));
    const LocateResult result = locateMenuScript(dir.path);

    ASSERT_TRUE(result.target.has_value());
    EXPECT_FALSE(result.fault.has_value());
    EXPECT_TRUE(isExpectedRelease(*result.target));
    EXPECT_EQ(readFileBytes(path), bytes);
}

// A lock held by another process. A read-write open clashes with any lock;
// a read-only archive (mode 0444, for the superuser too) opens for reading
// and clashes only with a write lock.
// Another program's lock that clashes with this run's does not stop the
// reading: validation passes and says the lock is there, for the menu to
// tell before the player chooses.
TEST(ArchiveLocate, LockHeldByAnotherProgramIsToldNotFatal)
{
    struct Case {
        const char* name;
        bool readOnlyArchive;
        short lockType;
        bool clashes;
        LockKind kind = LockKind::Record;
    };
    const Case cases[] = {
        {"shared lock on a writable archive", false, F_RDLCK, true},
        {"exclusive lock on a writable archive", false, F_WRLCK, true},
        {"shared lock on a read-only archive", true, F_RDLCK, false},
        {"exclusive lock on a read-only archive", true, F_WRLCK, true},
        {"shared flock on a writable archive", false, F_RDLCK, true, LockKind::Flock},
        {"exclusive flock on a writable archive", false, F_WRLCK, true, LockKind::Flock},
        {"shared flock on a read-only archive", true, F_RDLCK, false, LockKind::Flock},
        {"exclusive flock on a read-only archive", true, F_WRLCK, true, LockKind::Flock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto bytes = makeArchiveBytes();
        const fs::path path = writeArchive(dir.path, bytes);
        {
            // The helper opens read-write before the mode bits take that away.
            ForeignLock lock(path, c.lockType, c.kind);
            if (c.readOnlyArchive) {
                ASSERT_EQ(chmod(path.c_str(), 0444), 0);
            }
            const int descriptors = openDescriptorCount();

            const LocateResult result = locateMenuScript(dir.path);

            EXPECT_EQ(openDescriptorCount(), descriptors);
            EXPECT_TRUE(result.target.has_value());
            EXPECT_FALSE(result.fault.has_value());
            EXPECT_EQ(result.lockedElsewhere, c.clashes);
            EXPECT_EQ(result.access, c.readOnlyArchive ? Platform::ArchiveAccess::ReadOnlyFile
                                                       : Platform::ArchiveAccess::ReadWrite);
        }
        // Once the other program lets go, the same archive passes.
        const LocateResult released = locateMenuScript(dir.path);
        EXPECT_TRUE(released.target.has_value());
        EXPECT_FALSE(released.fault.has_value());
        EXPECT_FALSE(released.lockedElsewhere);
        EXPECT_EQ(readFileBytes(path), bytes);
    }
}

// The notice line of an archive that cannot be written: one for every
// cause, at the start and after a refused S, each within the menu's row
// (drawn longer, its end would be cut off), and none for a writable
// archive nobody else holds.
TEST(CannotWriteNotice, SaysEveryCauseWithinTheRow)
{
    using Platform::ArchiveAccess;
    for (const ArchiveAccess access : {ArchiveAccess::ReadWrite, ArchiveAccess::ReadOnlyFile,
                                       ArchiveAccess::ReadOnlyDenied, ArchiveAccess::ReadOnlyFileSystem}) {
        for (const bool locked : {false, true}) {
            for (const bool afterRefusal : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "access " << static_cast<int>(access) << ", locked "
                                                  << locked << ", after a refusal " << afterRefusal);
                const std::string notice = cannotWriteNotice(access, locked, afterRefusal);
                if (access == ArchiveAccess::ReadWrite && !locked) {
                    EXPECT_EQ(notice, "");
                    continue;
                }
                EXPECT_LE(notice.size(), 80u) << notice;
                EXPECT_NE(notice.find("USECODE/EUSECODE.FLX"), std::string::npos) << notice;
                EXPECT_NE(notice.find(afterRefusal ? "press S again" : "before pressing S"),
                          std::string::npos)
                    << notice;
                if (locked) {
                    EXPECT_NE(notice.find("in use by another program"), std::string::npos) << notice;
                }
            }
        }
    }
}

}   // namespace
