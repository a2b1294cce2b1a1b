#include "archive/MenuReadBack.h"

#include "archive/Archive.h"

#include <utility>

namespace {

// Failure sites of the read-back, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr ExamineSites readBackSites{
    {archiveSegment, 0x0310},
    {archiveSegment, 0x0318},
    {archiveSegment, 0x0320},
    {archiveSegment, 0x0328},
    {{archiveSegment, 0x0330}, {archiveSegment, 0x0338}, {archiveSegment, 0x0340}}};

MenuReadBack outcome(ReadBackOutcome what, std::string reason = {})
{
    return {.outcome = what, .reason = std::move(reason)};
}

}   // namespace

MenuReadBack readMenuBack(const std::filesystem::path& gameDir)
{
    if (!Platform::archiveExists(gameDir)) {
        if (std::optional<Fault> denied = lookupFault(gameDir))
            return {.outcome = ReadBackOutcome::Fatal, .fault = std::move(denied)};
        return outcome(ReadBackOutcome::Missing, missingArchiveReason(gameDir));
    }
    LocateResult found = examineArchive(gameDir, Platform::OpenPurpose::Read, readBackSites);
    if (found.fault)
        return {.outcome = ReadBackOutcome::Fatal, .fault = std::move(found.fault)};
    // Swapped for something else since it was found, or no script: a run
    // fails validation.
    if (!found.target)
        return outcome(ReadBackOutcome::Invalid, std::move(found.invalidReason));
    return {.outcome = ReadBackOutcome::Read, .target = *found.target, .menuBytes = found.menuBytes};
}
