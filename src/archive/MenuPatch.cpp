#include "archive/MenuPatch.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "archive/Archive.h"
#include "archive/JournalStore.h"
#include "archive/RangeWrite.h"

namespace {

constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr FaultSite siteSaveWrite{archiveSegment, 0x0260};
constexpr FaultSite siteSaveFlush{archiveSegment, 0x0270};
constexpr FaultSite siteSaveJournalBusy{archiveSegment, 0x02C8};
constexpr FaultSite siteSaveUnsettled{archiveSegment, 0x02D0};

// A save refused before any byte of the archive was written, and before
// the journal was touched.
SaveOutcome refused(RangeRefusal refusal)
{
    SaveOutcome outcome;
    outcome.fault = std::move(refusal.fault);
    outcome.nothingWritten = true;
    outcome.notice = std::move(refusal.notice);
    return outcome;
}

Refusal refusal(Fault stop, std::string notice)
{
    return RangeRefusal{std::move(stop), std::move(notice)};
}

// The journal's record of the save: the range as read, and as the save
// writes it, with the two bytes between block and count kept.
JournalRecord recordOf(const HeldArchive& held, const std::array<std::uint8_t, optionBlockSize>& block,
                       std::uint8_t stringCount)
{
    JournalRecord record;
    record.identity = held.found.identity;
    record.offset = std::int64_t{held.target.scriptOffset} + MenuScript::blockOffset;
    record.before = held.range;
    const std::array<std::uint8_t, 2> between{record.before[optionBlockSize],
                                              record.before[optionBlockSize + 1]};
    const auto range = buildSaveRange(block, between, stringCount);
    std::copy(range.begin(), range.end(), record.after.begin());
    return record;
}

// The journal for the save, its folder's lock held to the end of the save:
// none, with the reason, when it cannot be written. Refused when another
// run holds the lock, or the archive's last record did not finish: a save
// over a range not settled would record part-written bytes as its own.
Refusal journalForSave(const HeldArchive& held, JournalHold& hold, ArchiveJournal& journal)
{
    hold = holdJournalForChange();
    if (hold.busy)
        return refusal({ErrorNumber::PermissionDenied, siteSaveJournalBusy,
                        "another run of korvid holds the save journal; nothing written"},
                       "Another run of korvid is saving: wait a moment, then press S again");
    if (!hold.lock)
        return std::nullopt;
    journal = findJournal(held.path, held.found.identity);
    const JournalRecord* last = journal.last();
    if (last && last->state != RecordState::Done &&
        (journal.claim == Claim::SameFile || journal.claim == Claim::SamePlace))
        return refusal(
            {ErrorNumber::FileNotFound, siteSaveUnsettled,
             "an earlier save of " + held.shown +
                 " was cut off and is not settled yet; run korvid again to settle it; nothing written"},
            "An earlier save was cut off: press Esc, then run korvid again");
    return std::nullopt;
}

// The save proper, with the stop signals held off throughout and still
// held when it returns: the journal's record flushed, the one write, the
// flush, the record marked done, the journal pruned.
SaveOutcome writeRecorded(HeldArchive& held, const JournalRecord& record)
{
    Platform::StopHoldPtr stops;
    if (Refusal refusal = holdStops(stops))
        return refused(std::move(*refusal));
    JournalHold hold;
    ArchiveJournal journal;
    if (Refusal refusal = journalForSave(held, hold, journal))
        return refused(std::move(*refusal));
    // Recorded and flushed before the archive is touched: from here on, a
    // save cut off at any moment is settled by the next start.
    SaveOutcome outcome;
    std::optional<std::int64_t> recorded;
    if (hold.lock)
        recorded = recordSave(journal, record, outcome.notUndoable);
    else
        outcome.notUndoable = hold.whyNot;
    outcome.undoable = recorded.has_value();
    RangeWritten written = writeHeldRange(held, record.after, std::move(stops));
    outcome.stops = std::move(written.stops);
    if (written && recorded) {
        // Unmarked, the record is found saved by the next start, which marks it.
        if (Platform::SystemError err = markRecord(journal, *recorded, RecordState::Done))
            outcome.journalNote = "the journal could not mark this save finished (" + err.text +
                                  "); the next run of korvid finds the menu saved and marks it";
        pruneJournals(journal);
    }
    // Once the write has begun, a failure may have left any part of the
    // range written, whatever count the system gave back.
    if (written.write.error)
        outcome.fault = Fault{
            written.write.error.errorNumber, siteSaveWrite,
            writeFailedReason(held.shown, written.write.written, written.write.error.text, outcome.undoable)};
    else if (written.flush)
        outcome.fault =
            Fault{written.flush.errorNumber, siteSaveFlush, unflushedReason(held.shown, written.flush)};
    return outcome;
}

}   // namespace

std::string writeFailedReason(std::string_view shownPath, std::size_t written, std::string_view cause,
                              bool journaled)
{
    const std::string shown(shownPath);
    const std::string why = cause.empty() ? "the disk took no more bytes" : std::string(cause);
    // The count the system gives back does not bound what reached the
    // file: some file systems apply part of a write and then fail it.
    const std::string stopped = written == 0
                                    ? "the write of its menu failed ("
                                    : "the write of its menu stopped after " + std::to_string(written) +
                                          " of " + std::to_string(MenuScript::saveRangeSize) + " bytes (";
    const std::string mend = journaled ? "the next run of korvid puts back the menu from before this save"
                                       : "put your copy back (" +
                                             std::string(Platform::platformWords().copyCommand) +
                                             " YOUR-COPY " + shown + ")";
    return shown + " may be damaged: " + stopped + why + "); " + mend;
}

SaveOutcome writeMenuPatch(const MenuTarget& target, const std::array<std::uint8_t, optionBlockSize>& block,
                           std::uint8_t stringCount, const std::filesystem::path& gameDir)
{
    HeldArchive held;
    if (Refusal refusal = holdArchive(gameDir, &target, held))
        return refused(std::move(*refusal));
    if (Refusal refusal = checkRangeWritable(held))
        return refused(std::move(*refusal));
    SaveOutcome outcome = writeRecorded(held, recordOf(held, block, stringCount));
    if (!outcome.fault)
        outcome.fault = finishHeldRange(held);
    return outcome;
}
