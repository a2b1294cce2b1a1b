#include "archive/SaveJournal.h"

#include <optional>
#include <utility>

#include "archive/Archive.h"
#include "archive/JournalStore.h"
#include "archive/RangeWrite.h"
#include "platform/PlatformText.h"

namespace fs = std::filesystem;

namespace {

// The archive under gameDir as the journal knows it: by name, and by the
// file the name leads to now.
struct Reached {
    fs::path path;
    std::string shown;
    FileIdentity identity;
};

std::optional<Reached> reachArchive(const fs::path& gameDir)
{
    const std::optional<fs::path> path = Platform::findArchive(gameDir);
    if (!path || !Platform::archiveExists(gameDir))
        return std::nullopt;
    const std::optional<FileIdentity> identity = Platform::identityAt(*path);
    if (!identity)
        return std::nullopt;
    return Reached{*path, shownArchivePath(gameDir, *path), *identity};
}

bool strongClaim(Claim claim)
{
    return claim == Claim::SameFile || claim == Claim::SamePlace;
}

// The last record, when it is the archive's and did not finish.
bool unfinished(const ArchiveJournal& journal)
{
    return journal.last() && journal.last()->state != RecordState::Done;
}

// What the journal's folder and files say of themselves: the notes a run
// gives whatever it settles.
std::string trustNote(const ArchiveJournal& journal)
{
    std::string note = journal.folder.untrusted;
    for (const std::string& passed : journal.passedOver)
        note += (note.empty() ? "" : "\nkorvid: ") + passed;
    return note;
}

SettleReport withNote(SettleReport report, const std::string& note)
{
    if (!note.empty())
        report.note = report.note.empty() ? note : note + "\nkorvid: " + report.note;
    return report;
}

// Why the record cannot be acted on in the archive as it validates now;
// empty when it fits: its range where the table puts the menu, its bytes
// after what a save writes.
std::string misfit(const JournalRecord& record, const HeldArchive& held)
{
    const std::int64_t menuAt = std::int64_t{held.target.scriptOffset} + MenuScript::blockOffset;
    if (record.offset != menuAt)
        return "its range starts at byte " + std::to_string(record.offset) +
               ", but the entry table puts the menu at byte " + std::to_string(menuAt);
    if (!afterIsOptionBlock(record))
        return "the bytes it says the save wrote are not an option block";
    return {};
}

// Writes bytes over the held range, flushed, with the stops held off until
// the flush, and closes the file. Returns the failure in words, or "".
std::string writeBack(HeldArchive& held, const SaveRangeBytes& bytes)
{
    if (Refusal refusal = checkRangeWritable(held))
        return refusal->fault.reason;
    Platform::StopHoldPtr stops;
    if (Refusal refusal = holdStops(stops))
        return refusal->fault.reason;
    RangeWritten written = writeHeldRange(held, bytes, std::move(stops));
    // A stop that came meanwhile takes effect here, with the range whole.
    written.stops.reset();
    if (written.write.error)
        return "writing " + held.shown + " failed (" +
               (written.write.error.text.empty() ? std::string("the disk took no more bytes")
                                                 : written.write.error.text) +
               ")";
    if (written.flush)
        return "flushing " + held.shown + " failed (" + written.flush.text + ")";
    if (std::optional<Fault> fault = finishHeldRange(held))
        return fault->reason;
    return {};
}

// Puts back the bytes from before the save over a range written part-way.
SettleReport putBack(const ArchiveJournal& journal, std::size_t position, HeldArchive& held,
                     const std::string& what)
{
    const JournalRecord& record = *journal.last();
    const std::string failed = writeBack(held, record.before);
    if (!failed.empty())
        return {{"The last save was interrupted part-way, and putting it back failed."},
                what + " was cut off part-way, and putting back the menu from before it failed: " + failed +
                    "; " + held.shown + " may be damaged; the next run of korvid tries again"};
    dropRecords(journal, position);
    return {{record.state == RecordState::Undoing ? "The last undo was interrupted part-way."
                                                  : "The last save was interrupted part-way.",
             "EUSECODE.FLX has been put back as it was before that save."},
            what + " was cut off part-way; the menu from before that save was put back"};
}

std::string copyBackNote(const std::string& shown)
{
    return "put your copy back: " + std::string(Platform::platformWords().copyCommand) + " YOUR-COPY " +
           shown;
}

// Settles the last record, its archive held under the lock, as what the
// range holds now decides.
SettleReport settleHeld(const ArchiveJournal& journal, std::size_t position, HeldArchive& held,
                        const std::string& what)
{
    const JournalRecord& record = *journal.last();
    switch (settleClaimed(journal.claim, record, held.range)) {
    case Settling::Nothing:
    case Settling::Leave: return {};
    case Settling::MarkDone:
        markRecord(journal, static_cast<std::int64_t>(position), RecordState::Done);
        return {{"The last save was interrupted after it wrote the menu.", "The saved menu stands."},
                what + " was cut off after its write; the saved menu stands (korvid --undo reverses it)"};
    case Settling::Drop:
        dropRecords(journal, position);
        if (record.state == RecordState::Undoing)
            return {{"The last undo was interrupted after it wrote the menu.",
                     "The menu from before that save stands."},
                    what + " was cut off after its write; the menu from before that save stands"};
        return {{"The last save was interrupted before it wrote anything.", "EUSECODE.FLX was not changed."},
                what + " was cut off before it wrote anything; the archive was not changed"};
    case Settling::PutBack: return putBack(journal, position, held, what);
    case Settling::Refuse:
        dropRecords(journal, position);
        return {{"The last save was interrupted, and EUSECODE.FLX has been changed since.",
                 "Nothing was put back. Put your copy of EUSECODE.FLX back."},
                what +
                    " was cut off, and its menu bytes have been changed since by another program; "
                    "nothing was put back (" +
                    copyBackNote(held.shown) + ")"};
    case Settling::CopyBack:
        // Another file, torn as that save left its own: a copy of it. The
        // record stays for the file it was written to, wherever that is.
        return {{"The last save was interrupted part-way, and EUSECODE.FLX is now a copy",
                 "of the file as it left it. Nothing was put back. Put your copy back."},
                what + " was cut off part-way, and " + held.shown +
                    " is now another file whose menu is part old, part new as that save left it; nothing was "
                    "put back (" +
                    copyBackNote(held.shown) + ")"};
    }
    return {};
}

// Settles the last record under the journal's lock.
SettleReport settleLocked(const fs::path& gameDir, const ArchiveJournal& journal, const std::string& shown)
{
    const JournalRecord& record = *journal.last();
    const std::size_t position = journal.contents.recordPosition(journal.contents.records.size() - 1);
    const std::string what =
        (record.state == RecordState::Undoing ? "the last undo of " : "the last save of ") + shown;
    HeldArchive held;
    if (Refusal refusal = holdArchive(gameDir, nullptr, held)) {
        if (!strongClaim(journal.claim))
            return {};
        return {{"The last save was interrupted and could not be settled now."},
                what + " was cut off, and cannot be settled now: " + refusal->fault.reason +
                    "; the next run of korvid tries again"};
    }
    if (held.found.identity != journal.identity)
        return {};   // the name led elsewhere a moment ago: the next run looks again
    if (const std::string why = misfit(record, held); !why.empty()) {
        if (!strongClaim(journal.claim))
            return {};
        dropRecords(journal, position);
        return {{"The last save was interrupted, and its record does not fit EUSECODE.FLX now.",
                 "Nothing was put back."},
                what + " was cut off, and its record does not fit " + shown + " as it is now (" + why +
                    "); nothing was put back, and the record was dropped"};
    }
    return settleHeld(journal, position, held, what);
}

UndoReport undoEnded(UndoReport report, UndoOutcome outcome, std::string reason = {})
{
    report.outcome = outcome;
    report.reason = std::move(reason);
    return report;
}

// Undoes the last save, its archive held under both locks, when the range
// still holds what it wrote.
UndoReport undoHeld(UndoReport report, const ArchiveJournal& journal, HeldArchive& held)
{
    const std::vector<JournalRecord>& records = journal.contents.records;
    const JournalRecord& record = records.back();
    const std::size_t position = journal.contents.recordPosition(records.size() - 1);
    if (const std::string why = misfit(record, held); !why.empty())
        return undoEnded(std::move(report), UndoOutcome::Refused,
                         "the last save's record does not fit " + held.shown + " as it is now (" + why +
                             "); nothing changed");
    if (held.range != record.after)
        return undoEnded(std::move(report), UndoOutcome::Refused,
                         held.shown + "'s menu was changed since the last save (by another program, or a "
                                      "copy put back); nothing changed");
    // Marked first, so that an undo cut off is finished by the next start.
    if (Platform::SystemError err =
            markRecord(journal, static_cast<std::int64_t>(position), RecordState::Undoing))
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "the journal " + journal.file.string() + " cannot be written (" + err.text +
                             "); nothing changed");
    if (std::string failed = writeBack(held, record.before); !failed.empty())
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         failed + "; " + held.shown +
                             " may be damaged; the next run of korvid finishes the undo");
    // Should this fail, the next start finds the undo done and drops it.
    dropRecords(journal, position);
    report.menuBefore = record.after;
    report.menuAfter = record.before;
    report.savesLeft = static_cast<int>(records.size()) - 1;
    return undoEnded(std::move(report), UndoOutcome::Undone);
}

}   // namespace

SettleReport settleInterruptedSave(const fs::path& gameDir, bool lookOnly)
{
    const std::optional<Reached> archive = reachArchive(gameDir);
    if (!archive)
        return {};
    ArchiveJournal journal = findJournal(archive->path, archive->identity);
    const std::string trust = trustNote(journal);
    if (!unfinished(journal))
        return withNote({}, trust);
    const JournalHold hold = lookOnly ? holdJournalForLook(journal.folder) : holdJournalForChange();
    if (hold.busy)
        return withNote({{"Another run of korvid is saving EUSECODE.FLX now."},
                         "another run of korvid is saving " + archive->shown +
                             " now; wait until it has finished, then run korvid again"},
                        trust);
    if (!hold.lock)
        return withNote({{},
                         "the last save of " + archive->shown + " was cut off, and cannot be settled now: " +
                             hold.whyNot + "; the next run of korvid tries again"},
                        trust);
    // Read again under the lock: another run may have settled it meanwhile.
    journal = findJournal(archive->path, archive->identity);
    if (!unfinished(journal))
        return withNote({}, trust);
    if (lookOnly) {
        if (!strongClaim(journal.claim))
            return withNote({}, trust);
        const std::string what =
            journal.last()->state == RecordState::Undoing ? "the last undo of " : "the last save of ";
        return withNote(
            {{},
             what + archive->shown + " was cut off before it finished; the next run of korvid settles it"},
            trust);
    }
    return withNote(settleLocked(gameDir, journal, archive->shown), trust);
}

UndoReport undoLastSave(const fs::path& gameDir)
{
    UndoReport report;
    report.settled = settleInterruptedSave(gameDir);
    const std::optional<Reached> archive = reachArchive(gameDir);
    if (!archive)
        return undoEnded(std::move(report), UndoOutcome::Missing, missingArchiveReason(gameDir));
    const JournalFolder folder = examineJournalFolder();
    if (folder.place.folder.empty())
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "there is no journal of saves to undo: " + folder.place.why);
    if (!folder.untrusted.empty())
        return undoEnded(std::move(report), UndoOutcome::Failed, folder.untrusted);
    if (!folder.exists)
        return undoEnded(std::move(report), UndoOutcome::NothingToUndo);
    const JournalHold hold = holdJournalForChange();
    if (!hold.lock)
        return undoEnded(std::move(report), UndoOutcome::Failed, hold.whyNot + "; nothing changed");
    const ArchiveJournal journal = findJournal(archive->path, archive->identity);
    const JournalRecord* last = journal.last();
    if (!last)
        return undoEnded(std::move(report), UndoOutcome::NothingToUndo);
    if (journal.claim == Claim::PathOnly)
        return undoEnded(std::move(report), UndoOutcome::Refused,
                         archive->shown +
                             " is not the file that save wrote (it was replaced since); nothing changed");
    if (last->state != RecordState::Done)
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "the last save of " + archive->shown +
                             " was cut off and could not be settled; nothing changed");
    HeldArchive held;
    if (Refusal refusal = holdArchive(gameDir, nullptr, held))
        return undoEnded(std::move(report), UndoOutcome::Failed, refusal->fault.reason);
    if (held.found.identity != journal.identity)
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         archive->shown + " was replaced a moment ago; nothing changed");
    return undoHeld(std::move(report), journal, held);
}
