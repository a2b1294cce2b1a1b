// A save refused before anything is written: the menu says so from the
// start when validation already knows it, keeps the selection at S, and
// saves once the archive can be written; with keys from a pipe the
// refusal stays the fatal stop.
#include "CapturedRun.h"
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

constexpr int noticeRow = 23;

// What keeps the archive from being written, and how it is lifted.
struct UnwritableCase {
    const char* name;
    const char* startNotice;
    const char* refusedNotice;
    const char* exitNote;   // the closing note's start after a refused save and Esc
    std::function<std::shared_ptr<void>(const std::filesystem::path& archive)> makeUnwritable;
};

void PrintTo(const UnwritableCase& c, std::ostream* os)
{
    *os << c.name;
}

// The returned holder lifts the cause when it goes.
std::shared_ptr<void> lockedByAnotherProgram(const std::filesystem::path& archive)
{
    return std::make_shared<ForeignLock>(archive, F_WRLCK);
}

std::shared_ptr<void> madeReadOnly(const std::filesystem::path& archive)
{
    EXPECT_EQ(chmod(archive.c_str(), 0444), 0);
    const std::string path = archive.string();
    return std::shared_ptr<void>(nullptr, [path](void*) { EXPECT_EQ(chmod(path.c_str(), 0644), 0); });
}

const UnwritableCase unwritableCases[] = {
    {"LockedByAnotherProgram",
     "USECODE/EUSECODE.FLX is in use by another program: close it before pressing S",
     "USECODE/EUSECODE.FLX is in use by another program: close it, then press S again",
     "korvid: USECODE/EUSECODE.FLX is locked by another program (pid ", lockedByAnotherProgram},
    {"ReadOnly", "USECODE/EUSECODE.FLX is read-only: make it writable before pressing S",
     "USECODE/EUSECODE.FLX is read-only: make it writable, then press S again",
     "korvid: USECODE/EUSECODE.FLX is read-only; make it writable to save", madeReadOnly},
};

class UnwritableArchive : public ::testing::TestWithParam<UnwritableCase> {
protected:
    TempDir game;
    std::vector<std::uint8_t> original = makeArchiveBytes();
    std::filesystem::path archive = writeArchive(game.path, original);

    // korvid --undo, with the journal of the runs started here; its status.
    int undo()
    {
        LaunchOptions options;
        options.argv = {korvidPath, "--undo"};
        auto run = startKorvid(game.path, options);
        return waitForExit(*run).value_or(-1);
    }

    std::string listed()
    {
        const CapturedRun run = runCaptured({korvidPath, "--list"}, game.path);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // Opens the menu on the unwritable archive, checks the notice at the
    // start, and leaves Demo alone selected: C, then Enter on option 1.
    std::unique_ptr<TerminalRun> openAndChooseDemo()
    {
        auto run = startKorvid(game.path);
        EXPECT_TRUE(waitForRow(*run, noticeRow, GetParam().startNotice)) << screenDump(*run);
        sendKeys(*run, "c\r");
        EXPECT_TRUE(waitForText(*run, "Bytes free: 133")) << screenDump(*run);
        return run;
    }
};

// The notice from the start; S refused with its notice and every other
// row as it was, the selection still Demo alone; S again once the cause
// is gone saves that selection, and --undo undoes that one save only.
TEST_P(UnwritableArchive, RefusedSaveKeepsTheSelectionAndSavesOnceWritable)
{
    std::shared_ptr<void> cause = GetParam().makeUnwritable(archive);
    auto run = openAndChooseDemo();
    const std::vector<std::string> chosen = screenLines(*run);
    EXPECT_EQ(rowText(*run, 6).rfind("\u2192(\u25A0) Demo ", 0), 0u) << screenDump(*run);

    sendKeys(*run, "s");
    ASSERT_TRUE(waitForRow(*run, noticeRow, GetParam().refusedNotice)) << screenDump(*run);
    std::vector<std::string> kept = screenLines(*run);
    for (std::size_t row = 0; row < 22; ++row)
        EXPECT_EQ(kept[row], chosen[row]) << "row " << row + 1;
    EXPECT_EQ(readFileBytes(archive), original);

    cause.reset();
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(rowText(*run, 6), "Changes saved") << screenDump(*run);
    expectTerminalRestored(*run);
    EXPECT_EQ(listed(), "Demo\n8 of 141 bytes used\n");

    EXPECT_EQ(undo(), 0);
    EXPECT_EQ(readFileBytes(archive), original);
    EXPECT_EQ(undo(), 7) << "a second save was recorded";
}

// Esc after a refused save: "Changes not saved", status 0, the refusal's
// reason as the closing note, and no record left that --undo or the next
// start would act on.
TEST_P(UnwritableArchive, EscAfterARefusedSaveLeavesNothingBehind)
{
    std::shared_ptr<void> cause = GetParam().makeUnwritable(archive);
    auto run = openAndChooseDemo();
    sendKeys(*run, "s");
    ASSERT_TRUE(waitForRow(*run, noticeRow, GetParam().refusedNotice)) << screenDump(*run);
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(rowText(*run, 6), "Changes not saved") << screenDump(*run);
    EXPECT_EQ(rowText(*run, 7).rfind(GetParam().exitNote, 0), 0u) << screenDump(*run);
    expectTerminalRestored(*run);
    cause.reset();

    EXPECT_EQ(undo(), 7) << "the refused save was recorded";
    EXPECT_EQ(readFileBytes(archive), original);
}

// Keys from a pipe: nobody can answer the notice, so the refused save is
// the fatal stop with its reason, and a script sees status 255.
TEST_P(UnwritableArchive, RefusedSaveWithKeysFromAPipeIsTheFatalStop)
{
    std::shared_ptr<void> cause = GetParam().makeUnwritable(archive);
    const CapturedRun run = runCaptured({korvidPath}, game.path, "c\rs");
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("Error "), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind(GetParam().exitNote, 0), 0u) << run.err;
    EXPECT_EQ(readFileBytes(archive), original);
}

INSTANTIATE_TEST_SUITE_P(RefusedSave, UnwritableArchive, ::testing::ValuesIn(unwritableCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A shorter refusal on the row of a longer notice leaves none of it: the
// notice of another program's lock at the start (77 columns), the lock
// gone and the archive cut short before S (74).
TEST(RefusedSave, ItsNoticeReplacesALongerOneWhole)
{
    TempDir game;
    const auto archive = writeArchive(game.path, makeArchiveBytes());
    auto lock = std::make_unique<ForeignLock>(archive, F_WRLCK);
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForRow(*run, noticeRow,
                           "USECODE/EUSECODE.FLX is in use by another program: close it before pressing S"))
        << screenDump(*run);
    lock.reset();
    std::filesystem::resize_file(archive, 1000);
    sendKeys(*run, "s");
    EXPECT_TRUE(waitForRow(*run, noticeRow,
                           "USECODE/EUSECODE.FLX was cut short: put your copy back, then press S again"))
        << screenDump(*run);
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    expectTerminalRestored(*run);
}

}   // namespace
