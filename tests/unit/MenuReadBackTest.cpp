// Reading the menu bytes out of an archive file for --list: the same
// verdicts as a run's validation, through a read-only open that leaves the
// file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SyntheticArchive.h"
#include "ValidationCases.h"
#include "archive/Archive.h"
#include "archive/MenuReadBack.h"

namespace fs = std::filesystem;

namespace {

// Each case is judged twice on the same file, and the verdict of locateMenuScript is the expected
// value for readMenuBack. No expectation is written into the case itself, so the two must move
// together when a validation rule changes.
TEST(MenuReadBack, GivesTheVerdictsOfARunsValidation)
{
    for (const ValidationCase& c : validationCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto bytes = makeArchiveBytes(c.layout);
        const fs::path path = writeArchive(dir.path, bytes);
        // Taken after the archive is written and before either call. Both results are still alive
        // at the second count, so neither may hold the archive open.
        const int descriptors = openDescriptorCount();

        const MenuReadBack readBack = readMenuBack(dir.path);
        const LocateResult run = locateMenuScript(dir.path);

        // A fault would leave no verdict to compare with. Past this point the run has either a
        // target or an invalidReason.
        ASSERT_FALSE(run.fault.has_value());
        if (run.target) {
            ASSERT_EQ(readBack.outcome, ReadBackOutcome::Read);
            EXPECT_EQ(readBack.target.entryCount, run.target->entryCount);
            EXPECT_EQ(readBack.target.scriptOffset, run.target->scriptOffset);
            EXPECT_EQ(readBack.target.scriptSize, run.target->scriptSize);
            // The script offset is relative to the file and blockOffset to the script, so their
            // sum is where the menu bytes start in the archive. The length compared is that of
            // menuBytes.
            const auto from = bytes.begin() + run.target->scriptOffset + MenuScript::blockOffset;
            EXPECT_TRUE(std::equal(readBack.menuBytes.begin(), readBack.menuBytes.end(), from));
        } else {
            EXPECT_EQ(readBack.outcome, ReadBackOutcome::Invalid);
            EXPECT_EQ(readBack.reason, run.invalidReason);
        }
        EXPECT_EQ(openDescriptorCount(), descriptors) << "the archive was left open";
        EXPECT_EQ(readFileBytes(path), bytes);
    }
}

TEST(MenuReadBack, NoArchiveAndNoRegularFileAreARunsOutcomesToo)
{
    TempDir dir;
    EXPECT_EQ(readMenuBack(dir.path).outcome, ReadBackOutcome::Missing);
    // A directory now sits at the archive's own path, so the path exists but is no regular file.
    // The outcome stays Missing.
    fs::create_directories(dir.path / "usecode" / "eusecode.flx");
    EXPECT_EQ(readMenuBack(dir.path).outcome, ReadBackOutcome::Missing);
}

// inotify tells a close after writing from a close after reading only: the
// read-back must never open the archive for writing, even where it could.
TEST(MenuReadBack, OpensTheArchiveForReadingOnly)
{
    TempDir dir;
    const fs::path path = writeArchive(dir.path, makeArchiveBytes());
    // The watch starts after writeArchive has closed the file, otherwise that close would itself
    // be reported as IN_CLOSE_WRITE.
    FileWatch watch(path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY);
    ASSERT_GE(watch.fd, 0);

    ASSERT_EQ(readMenuBack(dir.path).outcome, ReadBackOutcome::Read);

    const std::uint32_t seen = watch.events();
    // This proves the watch was working. Without it the two negative checks below would also pass
    // if no event had arrived.
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the archive was not read at all";
    EXPECT_FALSE(seen & IN_CLOSE_WRITE) << "the archive was opened for writing";
    EXPECT_FALSE(seen & IN_MODIFY);
}

// Another program's lock stops the read-back exactly where a run sees it
// (and opens its menu saying so).
TEST(MenuReadBack, ALockStopsItWhereARunSeesOne)
{
    // Shared locks tolerate each other, while an exclusive one conflicts with both kinds. That is
    // why the shared lock stops a writable archive but not a read-only one.
    struct Case {
        const char* name;
        bool readOnlyArchive;
        short lockType;
        bool fatal;
    };
    const Case cases[] = {
        {"shared lock on a writable archive", false, F_RDLCK, true},
        {"exclusive lock on a writable archive", false, F_WRLCK, true},
        {"shared lock on a read-only archive", true, F_RDLCK, false},
        {"exclusive lock on a read-only archive", true, F_WRLCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = writeArchive(dir.path, makeArchiveBytes());
        // Locked before the chmod, because an exclusive lock needs a descriptor open for writing,
        // which mode 0444 can refuse. The lock has to outlive both calls below.
        ForeignLock lock(path, c.lockType);
        if (c.readOnlyArchive) {
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }

        const MenuReadBack readBack = readMenuBack(dir.path);

        EXPECT_EQ(locateMenuScript(dir.path).lockedElsewhere, c.fatal) << "the run's own verdict";
        if (c.fatal) {
            // Asserted rather than expected, since the lines after it dereference the fault.
            ASSERT_EQ(readBack.outcome, ReadBackOutcome::Fatal);
            ASSERT_TRUE(readBack.fault.has_value());
            EXPECT_EQ(readBack.fault->errorNumber, ErrorNumber::PermissionDenied);
        } else {
            EXPECT_EQ(readBack.outcome, ReadBackOutcome::Read);
        }
    }
}

}   // namespace
