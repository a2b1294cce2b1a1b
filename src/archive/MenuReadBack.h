// Reading the cheat-menu bytes out of the archive, for a listing of what
// the menu holds now. Validates as a run does, but opens the archive for
// reading only and never writes: it takes no lock of its own, and asks
// whether another program holds one that a run would be stopped by
// (queryArchiveLocks).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/Fault.h"
#include "core/MenuScript.h"
#include "core/OptionBlock.h"

enum class ReadBackOutcome {
    Missing,   // no archive: what a run reports with its two start-up lines
    Invalid,   // the archive fails validation: a run's read-error result line
    Fatal,     // a failure a run stops on, in `fault`
    Read,      // `target` and `menuBytes` hold the script's place and bytes
};

struct MenuReadBack {
    ReadBackOutcome outcome = ReadBackOutcome::Missing;
    std::optional<Fault> fault{};   // with Fatal, its reason filled in
    // With Missing and Invalid: what is missing where, or which check
    // failed with its figures, as a run's closing note says it.
    std::string reason{};
    MenuTarget target{};
    std::array<std::uint8_t, menuBytesSize> menuBytes{};   // script +274 to +425
};

// Finds the archive under gameDir as a run does, opens it read-only,
// applies the same checks with the same outcomes (a folder on the way this
// user may not read is the lookup's fault with error 70; a lock another program
// holds is the fault with error 70 where a run would see it: any lock on an
// archive this user may write, a write lock on one it may only read), reads
// the menu bytes, and closes it on every outcome. Bytes past the end of the
// file read as zero.
MenuReadBack readMenuBack(const std::filesystem::path& gameDir = ".");
