// The calls of one recorded run of korvid that can change what a disk
// holds, read from strace's output (strace -f -y -s 65536 -xx -X raw): a
// file or folder made, written, cut, renamed, linked, removed or flushed,
// under the folders the checker watches, and the moment the run's result
// line reached its standard output. Reads and locks change nothing on the
// disk and are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Crash {

using Bytes = std::vector<std::uint8_t>;

enum class CallKind {
    Open,         // a file opened for writing: made (create) or emptied (truncate) on the way
    MakeFolder,   // mkdir
    Write,        // data at `offset` (none: at the file's end, O_APPEND)
    Truncate,     // the file's length set to `length`
    Reserve,      // fallocate: the length raised to `length` unless keepSize
    Rename,       // path's entry moved to target, over whatever target named
    Link,         // target made a second name of path's file
    Remove,       // unlink, rmdir
    Mode,         // chmod: the mode bits set to `mode`
    Sync,         // fsync, fdatasync: path's data, or a folder's entries, on the disk
    SyncAll,      // sync, syncfs: everything on the disk
    Nothing,      // a call on a watched file that makes nothing durable (close, sync_file_range)
    Shown,        // the run's result line reached its standard output
};

// One call, its paths named under the watched folders ("game/USECODE/...",
// "home/.local/...").
struct Call {
    CallKind kind = CallKind::Nothing;
    std::string path;
    std::string target;   // Rename, Link
    std::optional<std::int64_t> offset;
    Bytes data;
    std::int64_t length = 0;
    bool create = false;     // Open: O_CREAT
    bool truncate = false;   // Open: O_TRUNC
    bool keepSize = false;   // Reserve: FALLOC_FL_KEEP_SIZE
    unsigned mode = 0;       // Open with create, MakeFolder, Mode: after the umask
    std::string text;        // the call as a report shows it
};

// A folder the checker watches, and the name its paths go by.
struct WatchedFolder {
    std::string name;       // "game"
    std::string absolute;   // "/tmp/korvid-test-x/game", without links
};

// What the traced run was given, for reading its trace.
struct TraceSetting {
    std::vector<WatchedFolder> watched;
    std::string workFolder;   // the run's starting folder, for relative paths
    std::string outputFile;   // where its standard output went
    std::string resultLine;   // the text whose arrival there is the Shown call
    unsigned umask = 022;
};

struct TraceCalls {
    std::vector<Call> calls;
    std::string error;   // not empty: the trace holds what cannot be modelled, said here
};

// The calls of a trace that touch the watched folders, in order. A call
// that failed changed nothing and is left out; so is one that only reads.
// A call that changes a watched file in a way not modelled (a symbolic
// link made, an owner changed, a string strace cut short) is an error.
TraceCalls readTrace(std::string_view text, const TraceSetting& setting);

}   // namespace Crash
