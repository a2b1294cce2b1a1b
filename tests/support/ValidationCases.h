// The layouts validation is tried on, shared by the tests of validation
// and of the read-back, which must reach the same verdicts: each rule
// passed and failed at its edge.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "SyntheticArchive.h"

constexpr std::int64_t scriptEndOf(std::int32_t offset, std::int32_t size)
{
    return std::int64_t{offset} + size;
}

// Where the entry table of the expected release, 1433 records, ends.
constexpr std::int32_t tableEnd = 128 + 8 * 1433;

// Layouts differing from the expected release in one respect.
ArchiveLayout withCount(std::int16_t count);
ArchiveLayout withSize(std::int32_t size, std::optional<std::int64_t> length = std::nullopt);
ArchiveLayout withLength(std::int64_t length);
ArchiveLayout withOffset(std::int32_t offset, std::int64_t length);

struct ValidationCase {
    const char* name;
    ArchiveLayout layout;
    bool passes;
    bool expectedRelease = false;   // the release the patch layout was made for
};

const std::vector<ValidationCase>& validationCases();
