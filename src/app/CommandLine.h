// The command line: a run takes at most the game folder; --help, --version,
// --list and --undo (on that folder too) answer on standard output and end
// without opening the console, and anything else is refused. Parsing and
// every text are pure; only runCommandLine() reads the archive and writes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/MenuReadBack.h"
#include "archive/SaveJournal.h"

enum class CommandAction {
    Run,   // no arguments: the menu editor
    Help,
    Version,
    List,
    Undo,     // --undo: put back the bytes from before the last save
    Refuse,   // an argument Korvid does not take, in `argument`
};

struct CommandRequest {
    CommandAction action = CommandAction::Run;
    std::string argument;
    // The game folder named on the command line, as typed; empty for none.
    std::string folder;
    bool secondFolder = false;   // with Refuse: `argument` is a folder after the first
};

// The exit statuses, of a run and of the command line's answers, each
// spelled here alone.
namespace CommandStatus {
constexpr int ok = 0;
constexpr int modesNotRestored = 1;    // the terminal's modes could not be put back
constexpr int usage = 2;               // an argument Korvid does not take, or TERM=dumb
constexpr int menuUnreadable = 3;      // --list: the option block or its count is not as a save leaves them
constexpr int noArchive = 4;           // --list, --undo: no USECODE/EUSECODE.FLX in the folder
constexpr int archiveInvalid = 5;      // --list: the archive fails validation
constexpr int archiveUnreadable = 6;   // --list: a lock, a permission or an I/O error
constexpr int notUndone = 7;           // --undo: nothing to undo, or the menu changed since the save
constexpr int fatal = 255;             // the fatal stop, as the DOS version ended
constexpr int undoFailed = fatal;      // --undo: the archive or the journal could not be read or written
constexpr int outputLost = fatal;      // an output could not be written
}   // namespace CommandStatus

// Reads the arguments after the program's name left to right, as most
// tools do: the first of --help and --version answers, an option that is
// none of those nor --list, an empty argument or a second folder is
// refused when it comes before them, and --list lists when nothing else
// asked. Any other argument is the game folder; after "--" every argument
// is, so that a folder whose name starts with '-' can be named.
CommandRequest parseCommandLine(std::span<const std::string_view> arguments);

// The game folder a request works on: the one named, resolved as
// Platform::resolveGameFolder() does (the USECODE folder or the archive
// itself stand for the folder above), or else the current directory.
std::filesystem::path gameFolderOf(const CommandRequest& request);

// The --help text, the --version line and the refusal, each ending with a
// line end.
std::string usageText();
std::string versionText();
std::string refusalText(std::string_view argument, bool secondFolder = false);

// What --list prints, and its exit status.
struct ListingReport {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = 0;
};

// The listing of a read-back: the names one a line (code page 437 through
// the screen's glyph table, UTF-8 or ASCII look-alikes) and the bytes they
// use; or, on standard error alone, each with its own status, why there is
// no listing: a missing archive, one that fails validation, one that cannot
// be read, or a block that is not well-formed (where the reading stopped).
ListingReport describeReadBack(const MenuReadBack& readBack, bool utf8);

// What --undo prints for its report: the options the menu held before and
// after the undo, or why nothing was undone; settling's note first.
ListingReport describeUndo(const UndoReport& report, bool utf8);

// Acts on the program's arguments after its name, in UTF-8
// (Platform::programArguments). Nothing, for a run: main() goes on, on the
// game folder set in gameDir. Otherwise the exit status, with the answer
// written and the terminal untouched.
std::optional<int> runCommandLine(std::span<const std::string> arguments, std::filesystem::path& gameDir);
