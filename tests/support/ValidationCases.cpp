#include "ValidationCases.h"

#include <climits>

#include "core/MenuScript.h"

ArchiveLayout withCount(std::int16_t count)
{
    ArchiveLayout layout;
    layout.entryCount = count;
    return layout;
}

ArchiveLayout withSize(std::int32_t size, std::optional<std::int64_t> length)
{
    ArchiveLayout layout;
    layout.scriptSize = size;
    layout.fileLength = length;
    return layout;
}

ArchiveLayout withLength(std::int64_t length)
{
    ArchiveLayout layout;
    layout.fileLength = length;
    return layout;
}

ArchiveLayout withOffset(std::int32_t offset, std::int64_t length)
{
    ArchiveLayout layout;
    layout.scriptOffset = offset;
    layout.fileLength = length;
    return layout;
}

const std::vector<ValidationCase>& validationCases()
{
    const std::int32_t usualOffset = scriptOffsetOf({});
    static const std::vector<ValidationCase> cases = {
        {"expected release", {}, true, true},
        {"entry count 1026", withCount(1026), false},
        {"entry count 1027 lacks entry 1027", withCount(1027), false},
        {"entry count 1028", withCount(1028), true},
        {"entry count 0x8000 reads negative", withCount(INT16_MIN), false},
        {"entry count 0xFFFF reads negative", withCount(-1), false},
        {"script size 425", withSize(425), false},
        {"script size 426", withSize(426), true},
        {"script size negative", withSize(-1, scriptEndOf(usualOffset, 17138)), false},
        {"file one byte longer than the script", withLength(scriptEndOf(usualOffset, 17138) + 1), true, true},
        {"script one byte longer than the file", withLength(scriptEndOf(usualOffset, 17138) - 1), false},
        {"offset equal to the file length", withOffset(40000, 40000), false},
        // Offset plus size lies inside the file: only the sign check stops it.
        {"offset -1", withOffset(-1, 40000), false},
        {"offset most negative", withOffset(INT32_MIN, 40000), false},
        {"file of 85 bytes", withLength(85), false},
        {"file of 84 bytes", withLength(84), false},
        {"empty file", withLength(0), false},
        {"file ends inside the table record", withLength(MenuScript::recordPosition + 6), false},
        // A script over the header or the entry table: a save there would
        // overwrite table records, entry 1027's own among them.
        {"script at offset 0, over the header", withOffset(0, 40000), false},
        {"script at 0x100, over the table", withOffset(0x100, 40000), false},
        {"script at 8000, over entry 1027's record", withOffset(8000, 40000), false},
        {"script one byte before the table's end", withOffset(tableEnd - 1, 40000), false},
        {"script right after the table", withOffset(tableEnd, 40000), true, true},
    };
    return cases;
}
