#include "archive/JournalStore.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/PrintableText.h"
#include "platform/ArchiveFile.h"

namespace fs = std::filesystem;

namespace {

std::string shownPath(const fs::path& path)
{
    return printableName(path.string(), true);
}

std::string octal(std::uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why an entry of the journal may not be trusted, in a few words; empty
// when it may: the user's own, and writable by nobody else.
std::string distrust(const Platform::JournalEntryFacts& facts, std::string_view kind)
{
    if (facts.link)
        return std::string("is a link, not a ") + std::string(kind);
    if (!facts.expectedKind)
        return std::string("is not a ") + std::string(kind);
    if (!facts.ownerKnown)
        return {};
    const std::uint32_t user = Platform::effectiveUser();
    if (facts.owner != user)
        return "belongs to the user with uid " + std::to_string(facts.owner) + ", not to this one (uid " +
               std::to_string(user) + ")";
    if ((facts.mode & 022) != 0)
        return "can be written by other users (mode " + octal(facts.mode) + ")";
    return {};
}

struct Candidate {
    fs::path file;
    JournalContents contents;
    Claim claim = Claim::None;
    std::int64_t written = 0;
};

int strength(Claim claim)
{
    switch (claim) {
    case Claim::SameFile: return 4;
    case Claim::SamePlace: return 3;
    case Claim::FileNumber: return 2;
    case Claim::PathOnly: return 1;
    case Claim::None: return 0;
    }
    return 0;
}

// What a file of the journal claims of the archive: by its last record, or
// by its path alone when it holds none.
Claim claimOfFile(const JournalContents& contents, const FileIdentity& identity, std::string_view keyPath)
{
    if (!contents.headerValid)
        return Claim::None;
    if (contents.records.empty())
        return contents.archivePath == keyPath.substr(0, JournalFormat::longestPath) ? Claim::PathOnly
                                                                                     : Claim::None;
    return claimOf(contents.records.back(), contents.archivePath, identity, keyPath);
}

// A name for the archive's first file that no file of the folder has.
fs::path newJournalFile(const ArchiveJournal& journal)
{
    for (unsigned attempt = 0;; ++attempt) {
        fs::path file = journal.folder.place.folder /
                        Platform::pathFromText(journalFileName(journal.keyPath, journal.identity, attempt));
        const Platform::JournalRead read = Platform::readJournalFile(file);
        if (!read.facts.exists && !read.error)
            return file;
    }
}

}   // namespace

JournalFolder examineJournalFolder()
{
    JournalFolder folder;
    folder.place = Platform::journalFolder();
    if (folder.place.folder.empty())
        return folder;
    const Platform::JournalEntryFacts facts = Platform::journalFolderFacts(folder.place.folder);
    folder.exists = facts.exists;
    if (!facts.exists)
        return folder;
    const std::string why = distrust(facts, "folder");
    if (!why.empty())
        folder.untrusted = "the journal folder " + shownPath(folder.place.folder) + " " + why +
                           ": no record in it is trusted, and saves cannot be undone; make it this user's "
                           "alone, or remove it";
    return folder;
}

ArchiveJournal findJournal(const fs::path& archivePath, const FileIdentity& identity)
{
    ArchiveJournal journal;
    journal.folder = examineJournalFolder();
    journal.keyPath = Platform::journalKeyPath(archivePath);
    journal.identity = identity;
    if (!journal.folder.exists || !journal.folder.untrusted.empty())
        return journal;
    std::optional<Candidate> best;
    for (const Platform::JournalFileInfo& info : Platform::listJournalFiles(journal.folder.place.folder)) {
        if (info.leftOver)
            continue;
        const Platform::JournalRead read = Platform::readJournalFile(info.path);
        if (read.error)
            continue;
        if (const std::string why = distrust(read.facts, "file"); !why.empty()) {
            journal.passedOver.push_back("the journal file " + shownPath(info.path) + " " + why +
                                         ": its records are not trusted");
            continue;
        }
        Candidate candidate{info.path, decodeJournal(read.bytes), Claim::None, info.written};
        candidate.claim = claimOfFile(candidate.contents, identity, journal.keyPath);
        const int got = strength(candidate.claim);
        if (got > 0 && (!best || got > strength(best->claim) ||
                        (got == strength(best->claim) && candidate.written > best->written)))
            best = std::move(candidate);
    }
    if (best) {
        journal.file = best->file;
        journal.contents = std::move(best->contents);
        journal.claim = best->claim;
    }
    return journal;
}

JournalHold holdJournalForChange()
{
    JournalHold hold;
    hold.folder = examineJournalFolder();
    const Platform::JournalPlace& place = hold.folder.place;
    if (place.folder.empty()) {
        hold.whyNot = place.why;
        return hold;
    }
    if (!hold.folder.untrusted.empty()) {
        hold.whyNot = hold.folder.untrusted;
        return hold;
    }
    if (const Platform::JournalMake made = Platform::makeJournalFolder(place)) {
        const std::string blocked = shownPath(made.blocked);
        hold.whyNot = made.noHome ? "the home folder " + blocked + " does not exist"
                      : made.notAFolder
                          ? "the journal folder cannot be made: " + blocked + " is a file, not a folder"
                          : "the journal folder cannot be made at " + blocked + " (" + made.error.text + ")";
        return hold;
    }
    // Made just now, or in the moment since it was looked at: look again.
    hold.folder = examineJournalFolder();
    if (!hold.folder.untrusted.empty()) {
        hold.whyNot = hold.folder.untrusted;
        return hold;
    }
    Platform::JournalLock lock =
        Platform::lockJournalFolder(place.folder, Platform::JournalLockKind::Exclusive, journalLockWait);
    hold.busy = lock.busy;
    if (lock.busy)
        hold.whyNot = "another run of korvid holds the journal";
    else if (lock.error)
        hold.whyNot =
            "the journal folder " + shownPath(place.folder) + " cannot be locked (" + lock.error.text + ")";
    hold.lock = std::move(lock.held);
    return hold;
}

JournalHold holdJournalForLook(const JournalFolder& folder)
{
    JournalHold hold;
    hold.folder = folder;
    if (!folder.exists || !folder.untrusted.empty())
        return hold;
    Platform::JournalLock lock =
        Platform::lockJournalFolder(folder.place.folder, Platform::JournalLockKind::Shared, journalLockWait);
    hold.busy = lock.busy;
    if (lock.busy)
        hold.whyNot = "another run of korvid holds the journal";
    hold.lock = std::move(lock.held);
    return hold;
}

std::optional<std::int64_t> recordSave(ArchiveJournal& journal, const JournalRecord& record,
                                       std::string& whyNot)
{
    // The archive's own file, or one of its path that holds no record yet
    // (all its saves undone): another file's records are never mixed in.
    const bool strong = journal.claim == Claim::SameFile || journal.claim == Claim::SamePlace;
    const bool emptyOfItsPath = journal.claim == Claim::PathOnly && journal.contents.records.empty();
    if (journal.file.empty() || !(strong || emptyOfItsPath)) {
        journal.file = newJournalFile(journal);
        journal.contents = JournalContents{};
        journal.claim = Claim::SameFile;
    }
    JournalContents& contents = journal.contents;
    const bool anew = !contents.headerValid || contents.records.size() >= JournalFormat::keptSaves;
    if (anew) {
        // Written anew: the header and the saves kept, then the new record,
        // put in place whole so that a cut leaves the old file or the new.
        std::vector<JournalRecord> kept = contents.records;
        if (kept.size() >= JournalFormat::keptSaves)
            kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(JournalFormat::keptSaves - 1));
        const std::vector<std::uint8_t> header = encodeJournalHeader(journal.keyPath);
        contents = decodeJournal(header);
        contents.records = std::move(kept);
    }
    const std::size_t at = contents.validSize();
    std::vector<std::uint8_t> bytes;
    if (anew) {
        bytes = encodeJournalHeader(journal.keyPath);
        for (const JournalRecord& old : contents.records) {
            const std::vector<std::uint8_t> encoded = encodeJournalRecord(old);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
    }
    const std::vector<std::uint8_t> encoded = encodeJournalRecord(record);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    const bool fresh = !Platform::readJournalFile(journal.file).facts.exists;
    // A damaged tail (a record cut short by a kill) is written over.
    const Platform::SystemError err =
        anew && !fresh
            ? Platform::replaceJournalFile(journal.file, bytes)
            : Platform::writeJournalFile(journal.file, anew ? 0 : static_cast<std::int64_t>(at), bytes);
    if (err) {
        whyNot = "the journal " + shownPath(journal.file) + " cannot be written (" + err.text + ")";
        journal.contents = JournalContents{};
        return std::nullopt;
    }
    contents.records.push_back(record);
    contents.damagedTail = false;
    return static_cast<std::int64_t>(at);
}

Platform::SystemError markRecord(const ArchiveJournal& journal, std::int64_t position, RecordState state)
{
    return Platform::markJournalFile(
        journal.file, position + static_cast<std::int64_t>(JournalFormat::statePosition),
        static_cast<std::uint8_t>(state),
        state == RecordState::Done ? Platform::JournalMark::Unflushed : Platform::JournalMark::Flushed);
}

Platform::SystemError dropRecords(const ArchiveJournal& journal, std::size_t position)
{
    return Platform::writeJournalFile(journal.file, static_cast<std::int64_t>(position), {});
}

void pruneJournals(const ArchiveJournal& keep)
{
    if (keep.file.empty())
        return;
    std::int64_t total = 0;
    std::vector<Platform::JournalFileInfo> finished;   // others whose saves all finished
    for (const Platform::JournalFileInfo& info : Platform::listJournalFiles(keep.file.parent_path())) {
        if (info.leftOver) {
            Platform::removeJournalFile(info.path);
            continue;
        }
        total += info.size;
        if (info.path.filename() == keep.file.filename())
            continue;
        const Platform::JournalRead read = Platform::readJournalFile(info.path);
        if (read.error || !distrust(read.facts, "file").empty())
            continue;
        const JournalContents contents = decodeJournal(read.bytes);
        // Nothing to settle or undo in a file that holds no record at all.
        if (!contents.headerValid) {
            if (!Platform::removeJournalFile(info.path))
                total -= info.size;
            continue;
        }
        if (contents.records.empty() || contents.records.back().state == RecordState::Done)
            finished.push_back(info);
    }
    std::sort(finished.begin(), finished.end(),
              [](const auto& a, const auto& b) { return a.written < b.written; });
    for (const Platform::JournalFileInfo& info : finished) {
        if (total <= JournalFormat::folderBound)
            break;
        if (!Platform::removeJournalFile(info.path))
            total -= info.size;
    }
}
