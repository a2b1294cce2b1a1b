#include "CrashTrace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <utility>

#include <fcntl.h>
#include <linux/falloc.h>

namespace Crash {

namespace {

// One line of strace's output, split: `PID name(args) = result`.
struct RawCall {
    long long pid = 0;
    std::string name;
    std::vector<std::string> args;
    long long value = -1;     // the result as a number; -1 also for none
    std::string resultPath;   // the result's -y annotation: an opened file's path
    std::size_t line = 0;
};

// The index after the bracket or quote that closes the one at `open`,
// strings and their escapes skipped; npos when it never closes.
std::size_t pastClosing(std::string_view text, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                i += text[i] == '\\' ? 1 : 0;
            if (i >= text.size())
                break;
            if (depth == 0)
                return i + 1;
        } else if (c == '(' || c == '[' || c == '{' || c == '<') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}' || c == '>') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The arguments between a call's brackets, split at its own commas.
std::vector<std::string> splitArguments(std::string_view inner)
{
    std::vector<std::string> args;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < inner.size()) {
        const char c = inner[i];
        if (c == ',') {
            args.emplace_back(inner.substr(start, i - start));
            start = i + 2;   // ", "
            i = start;
        } else if (std::string_view("\"([{<").find(c) != std::string_view::npos) {
            i = std::min(pastClosing(inner, i), inner.size());
        } else {
            ++i;
        }
    }
    if (start < inner.size())
        args.emplace_back(inner.substr(start));
    return args;
}

int hexDigit(char c)
{
    const std::size_t at = std::string_view("0123456789abcdef0123456789ABCDEF").find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at % 16);
}

// The bytes of text written with escapes: -xx writes every byte as \xHH;
// the hand-written traces of the tests use plain text and \n.
Bytes unescape(std::string_view text)
{
    Bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hex = text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                         hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0;
        if (hex) {
            out.push_back(static_cast<std::uint8_t>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out.push_back(static_cast<std::uint8_t>(c == 'n' ? '\n' : c == 't' ? '\t' : c));
        } else {
            out.push_back(static_cast<std::uint8_t>(text[i]));
        }
    }
    return out;
}

std::string textOf(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// A quoted string argument; none when it is not one. cutShort is set when
// strace cut it short (a `...` after the closing quote).
std::optional<Bytes> stringArgument(std::string_view arg, bool& cutShort)
{
    if (arg.empty() || arg.front() != '"')
        return std::nullopt;
    const std::size_t end = pastClosing(arg, 0);
    if (end == std::string_view::npos)
        return std::nullopt;
    cutShort = cutShort || arg.substr(end).starts_with("...");
    return unescape(arg.substr(1, end - 2));
}

// A number as strace prints it (decimal, 0x hex, 0 octal), before any -y
// annotation.
std::optional<long long> numberArgument(std::string_view arg)
{
    const std::string text(arg.substr(0, arg.find('<')));
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || end == text.c_str())
        return std::nullopt;
    return value;
}

// The -y annotation of a descriptor (`5</path>`): the path it names.
std::optional<std::string> annotation(std::string_view arg)
{
    const std::size_t open = arg.find('<');
    if (open == std::string_view::npos || arg.starts_with('"'))
        return std::nullopt;
    const std::size_t end = pastClosing(arg, open);
    if (end == std::string_view::npos)
        return std::nullopt;
    return textOf(unescape(arg.substr(open + 1, end - open - 2)));
}

// One whole line (an unfinished call already joined with its rest); none
// for the lines of signals and exits.
std::optional<RawCall> splitLine(std::string_view line, std::size_t number)
{
    RawCall call;
    call.line = number;
    std::size_t at = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        call.pid = call.pid * 10 + (line[at++] - '0');
    while (at < line.size() && line[at] == ' ')
        ++at;
    const std::size_t open = line.find('(', at);
    if (open == std::string_view::npos || line.substr(at).starts_with("---") ||
        line.substr(at).starts_with("+++"))
        return std::nullopt;
    call.name = std::string(line.substr(at, open - at));
    const std::size_t end = pastClosing(line, open);
    if (end == std::string_view::npos)
        return std::nullopt;
    call.args = splitArguments(line.substr(open + 1, end - open - 2));
    const std::size_t equals = line.find("= ", end);
    if (equals == std::string_view::npos)
        return call;
    std::string_view result = line.substr(equals + 2);
    if (const std::size_t annotated = result.find('<');
        annotated != std::string_view::npos && !result.starts_with('-'))
        result = result.substr(0, std::min(pastClosing(result, annotated), result.size()));
    else
        result = result.substr(0, result.find(' '));
    call.value = numberArgument(result).value_or(-1);
    call.resultPath = annotation(result).value_or("");
    return call;
}

// Every call of the trace in order, each unfinished call joined with its
// resumption.
std::vector<RawCall> splitTrace(std::string_view text)
{
    std::vector<RawCall> calls;
    std::map<long long, std::string> unfinished;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        const long long pid = std::atoll(line.c_str());
        const std::size_t resumed = line.find(" resumed>");
        if (line.find("<... ") != std::string::npos && resumed != std::string::npos) {
            line = unfinished[pid] + line.substr(resumed + 9);
            unfinished.erase(pid);
        }
        const std::string_view marker = " <unfinished ...>";
        if (line.ends_with(marker)) {
            unfinished[pid] = line.substr(0, line.size() - marker.size());
            continue;
        }
        if (std::optional<RawCall> call = splitLine(line, number))
            calls.push_back(std::move(*call));
    }
    return calls;
}

// A descriptor the run opened, as far as its calls showed it.
struct OpenFile {
    std::string path;
    bool writes = false;
    bool appends = false;
    std::optional<std::int64_t> offset;   // none: unknown
};

// Where a call that names files by path has its arguments: the folder
// descriptor of a *at call (-1: none, the working folder), the path, the
// second pair for a call of two names, and its flags, mode or length.
struct PathShape {
    std::string_view name;
    CallKind kind;
    int folder, path, secondFolder, secondPath, extra;
};
constexpr PathShape pathShapes[] = {
    {"open", CallKind::Open, -1, 0, -1, -1, 1},         {"openat", CallKind::Open, 0, 1, -1, -1, 2},
    {"creat", CallKind::Open, -1, 0, -1, -1, -1},       {"mkdir", CallKind::MakeFolder, -1, 0, -1, -1, 1},
    {"mkdirat", CallKind::MakeFolder, 0, 1, -1, -1, 2}, {"rename", CallKind::Rename, -1, 0, -1, 1, -1},
    {"renameat", CallKind::Rename, 0, 1, 2, 3, -1},     {"renameat2", CallKind::Rename, 0, 1, 2, 3, 4},
    {"link", CallKind::Link, -1, 0, -1, 1, -1},         {"linkat", CallKind::Link, 0, 1, 2, 3, 4},
    {"unlink", CallKind::Remove, -1, 0, -1, -1, -1},    {"unlinkat", CallKind::Remove, 0, 1, -1, -1, -1},
    {"rmdir", CallKind::Remove, -1, 0, -1, -1, -1},     {"truncate", CallKind::Truncate, -1, 0, -1, -1, 1},
    {"chmod", CallKind::Mode, -1, 0, -1, -1, 1},        {"fchmodat", CallKind::Mode, 0, 1, -1, -1, 2},
};

// Calls that would change a watched file in ways the model does not know.
constexpr std::string_view unmodelled[] = {
    "symlink",  "symlinkat", "mknod",     "mknodat",         "chown",    "fchown", "lchown", "fchownat",
    "setxattr", "fsetxattr", "lsetxattr", "copy_file_range", "sendfile", "splice", "msync"};

bool isWrite(const std::string& name)
{
    return name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev" ||
           name == "pwritev2";
}

// Calls on a descriptor that change the file's bytes, length or mode.
bool changesData(const std::string& name)
{
    return isWrite(name) || name == "ftruncate" || name == "fallocate" || name == "fchmod";
}

// The data of a write call: its string, or the strings of its iovec array
// one after the other.
std::optional<Bytes> writtenData(const RawCall& raw, bool& cutShort)
{
    if (raw.args.size() < 2)
        return std::nullopt;
    const std::string_view arg = raw.args[1];
    if (arg.starts_with('"'))
        return stringArgument(arg, cutShort);
    Bytes data;
    for (std::size_t at = arg.find("iov_base="); at != std::string_view::npos;
         at = arg.find("iov_base=", at + 1)) {
        const std::optional<Bytes> piece = stringArgument(arg.substr(at + 9), cutShort);
        if (!piece)
            return std::nullopt;
        data.insert(data.end(), piece->begin(), piece->end());
    }
    return data;
}

// Reads the calls in order, keeping what later calls need: the open
// descriptors and their offsets, the working folder, the umask, and the
// standard output so far.
struct TraceReader {
    const TraceSetting& setting;
    TraceCalls out;
    std::map<std::pair<long long, long long>, OpenFile> files;
    std::string workFolder;
    unsigned umask = 022;
    std::string output;
    bool shown = false;

    void fail(const RawCall& raw, const std::string& why)
    {
        if (out.error.empty())
            out.error = "trace line " + std::to_string(raw.line) + " (" + raw.name + "): " + why;
    }

    static std::string argument(const RawCall& raw, int index)
    {
        return index >= 0 && index < std::ssize(raw.args) ? raw.args[static_cast<std::size_t>(index)] : "";
    }

    static long long numberAt(const RawCall& raw, int index)
    {
        return numberArgument(argument(raw, index)).value_or(0);
    }

    // The name under the watched folders of an absolute path, if any.
    std::optional<std::string> watchedName(const std::string& absolute) const
    {
        const std::string normal = std::filesystem::path(absolute).lexically_normal().generic_string();
        for (const WatchedFolder& folder : setting.watched) {
            if (normal == folder.absolute)
                return folder.name;
            if (normal.starts_with(folder.absolute + "/"))
                return folder.name + normal.substr(folder.absolute.size());
        }
        return std::nullopt;
    }

    // The folder a *at call's descriptor names: the working folder for
    // AT_FDCWD, which -y shows too.
    std::string folderOf(const RawCall& raw, int index)
    {
        const std::string arg = argument(raw, index);
        const std::optional<std::string> shownPath = annotation(arg);
        if (index < 0 || numberArgument(arg) == AT_FDCWD) {
            if (shownPath)
                workFolder = *shownPath;
            return workFolder;
        }
        if (shownPath)
            return *shownPath;
        const auto known = files.find({raw.pid, numberArgument(arg).value_or(-1)});
        return known == files.end() ? workFolder : known->second.path;
    }

    // A path argument, made absolute against the folder at folderIndex.
    std::string pathAt(const RawCall& raw, int index, int folderIndex)
    {
        bool cutShort = false;
        std::string path = textOf(stringArgument(argument(raw, index), cutShort).value_or(Bytes{}));
        if (path.starts_with('/'))
            return path;
        return (std::filesystem::path(folderOf(raw, folderIndex)) / path).generic_string();
    }

    // The path of the file a descriptor argument names.
    std::string descriptorPath(const RawCall& raw, int index) const
    {
        const std::string arg = argument(raw, index);
        if (std::optional<std::string> path = annotation(arg))
            return *path;
        const auto known = files.find({raw.pid, numberArgument(arg).value_or(-1)});
        return known == files.end() ? "" : known->second.path;
    }

    Call& add(CallKind kind, std::string path, std::string text)
    {
        Call call;
        call.kind = kind;
        call.path = std::move(path);
        call.text = std::move(text);
        out.calls.push_back(std::move(call));
        return out.calls.back();
    }

    void readCall(const RawCall& raw);
    void readOpen(const RawCall& raw, long long flags, long long mode, const std::string& asked);
    void readPathCall(const RawCall& raw, const PathShape& shape);
    void readTwoPaths(const RawCall& raw, const PathShape& shape);
    void readFileCall(const RawCall& raw, const std::string& name);
    void readWrite(const RawCall& raw, const std::string& name);
    void readOutput(const RawCall& raw);
    void checkModelled(const RawCall& raw);
    void follow(const RawCall& raw);
};

void TraceReader::readOpen(const RawCall& raw, long long flags, long long mode, const std::string& asked)
{
    // -y shows the file the call opened, its links resolved.
    const std::string opened = raw.resultPath.empty() ? asked : raw.resultPath;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    files[{raw.pid, raw.value}] = {opened, writes, (flags & O_APPEND) != 0, 0};
    const std::optional<std::string> name = watchedName(opened);
    const bool create = (flags & O_CREAT) != 0;
    const bool truncate = (flags & O_TRUNC) != 0;
    if (!name || (!writes && !create && !truncate))
        return;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        fail(raw, "a file opened with O_TMPFILE is not modelled");
        return;
    }
    Call& call = add(CallKind::Open, *name,
                     raw.name + " " + *name + (create ? " O_CREAT" : "") +
                         ((flags & O_EXCL) != 0 ? " O_EXCL" : "") + (truncate ? " O_TRUNC" : ""));
    call.create = create;
    call.truncate = truncate;
    call.mode = static_cast<unsigned>(mode) & 07777 & ~umask;
}

void TraceReader::readTwoPaths(const RawCall& raw, const PathShape& shape)
{
    const long long flags = numberAt(raw, shape.extra);
    const std::optional<std::string> source = watchedName(pathAt(raw, shape.path, shape.folder));
    const std::optional<std::string> target = watchedName(pathAt(raw, shape.secondPath, shape.secondFolder));
    if (!source && !target)
        return;
    if (!source || !target) {
        fail(raw, "a name moved or linked into or out of the watched folders is not modelled");
        return;
    }
    // RENAME_EXCHANGE and RENAME_WHITEOUT; a link made from a descriptor.
    if ((shape.kind == CallKind::Rename && (flags & 6) != 0) ||
        (shape.kind == CallKind::Link && (flags & AT_EMPTY_PATH) != 0)) {
        fail(raw, "this form of the call is not modelled");
        return;
    }
    add(shape.kind, *source, raw.name + " " + *source + " -> " + *target).target = *target;
}

void TraceReader::readPathCall(const RawCall& raw, const PathShape& shape)
{
    if (shape.name == "creat") {
        readOpen(raw, O_CREAT | O_WRONLY | O_TRUNC, numberAt(raw, 1), pathAt(raw, 0, -1));
        return;
    }
    if (shape.kind == CallKind::Open) {
        readOpen(raw, numberAt(raw, shape.extra), numberAt(raw, shape.extra + 1),
                 pathAt(raw, shape.path, shape.folder));
        return;
    }
    if (shape.secondPath >= 0) {
        readTwoPaths(raw, shape);
        return;
    }
    const std::optional<std::string> name = watchedName(pathAt(raw, shape.path, shape.folder));
    if (!name)
        return;
    Call& call = add(shape.kind, *name, raw.name + " " + *name);
    const long long extra = numberAt(raw, shape.extra);
    if (shape.kind == CallKind::MakeFolder)
        call.mode = static_cast<unsigned>(extra) & 07777 & ~umask;
    if (shape.kind == CallKind::Mode)
        call.mode = static_cast<unsigned>(extra) & 07777;
    if (shape.kind == CallKind::Truncate) {
        call.length = extra;
        call.text += " to " + std::to_string(extra);
    }
}

void TraceReader::readOutput(const RawCall& raw)
{
    bool cutShort = false;
    const Bytes data = writtenData(raw, cutShort).value_or(Bytes{});
    output.append(data.begin(), data.begin() + std::min<std::ptrdiff_t>(raw.value, std::ssize(data)));
    if (!shown && output.find(setting.resultLine) != std::string::npos) {
        shown = true;
        add(CallKind::Shown, "", raw.name + " of \"" + setting.resultLine + "\" to the standard output");
    }
}

void TraceReader::readWrite(const RawCall& raw, const std::string& name)
{
    bool cutShort = false;
    const std::optional<Bytes> data = writtenData(raw, cutShort);
    if (!data || cutShort) {
        fail(raw, "the data written was not read whole (strace -s too small?)");
        return;
    }
    std::optional<std::int64_t> offset;
    const bool positioned = raw.name != "write" && raw.name != "writev" && numberAt(raw, 3) != -1;
    if (positioned) {
        offset = numberAt(raw, 3);
    } else {
        const auto known = files.find({raw.pid, numberAt(raw, 0)});
        if (known == files.end() || (!known->second.appends && !known->second.offset)) {
            fail(raw, "a write at an unknown place of a watched file");
            return;
        }
        if (!known->second.appends)
            offset = known->second.offset;
    }
    const auto written = std::min(static_cast<std::size_t>(raw.value), data->size());
    Call& call = add(CallKind::Write, name,
                     raw.name + " " + name + ": " + std::to_string(written) + " bytes " +
                         (offset ? "at " + std::to_string(*offset) : std::string("at the end")));
    call.offset = offset;
    call.data.assign(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(written));
}

void TraceReader::readFileCall(const RawCall& raw, const std::string& name)
{
    const std::string& n = raw.name;
    if (isWrite(n)) {
        readWrite(raw, name);
    } else if (n == "ftruncate") {
        add(CallKind::Truncate, name, "ftruncate " + name + " to " + std::to_string(numberAt(raw, 1)))
            .length = numberAt(raw, 1);
    } else if (n == "fallocate") {
        const long long mode = numberAt(raw, 1);
        if ((mode & ~static_cast<long long>(FALLOC_FL_KEEP_SIZE)) != 0) {
            fail(raw, "fallocate with mode " + std::to_string(mode) + " is not modelled");
            return;
        }
        Call& call = add(CallKind::Reserve, name,
                         "fallocate " + name + ": " + std::to_string(numberAt(raw, 3)) + " bytes at " +
                             std::to_string(numberAt(raw, 2)));
        call.length = numberAt(raw, 2) + numberAt(raw, 3);
        call.keepSize = mode != 0;
    } else if (n == "fsync" || n == "fdatasync") {
        add(CallKind::Sync, name, n + " " + name);
    } else if (n == "sync_file_range") {
        add(CallKind::Nothing, name, n + " " + name);
    } else if (n == "fchmod") {
        add(CallKind::Mode, name, n + " " + name).mode = static_cast<unsigned>(numberAt(raw, 1)) & 07777;
    } else if (n == "close") {
        const auto known = files.find({raw.pid, numberAt(raw, 0)});
        if (known == files.end() || known->second.writes)
            add(CallKind::Nothing, name, "close " + name);
    }
}

// A call the model does not know must not touch a watched file unnoticed.
void TraceReader::checkModelled(const RawCall& raw)
{
    if (std::find(std::begin(unmodelled), std::end(unmodelled), raw.name) == std::end(unmodelled))
        return;
    for (int i = 0; i < std::ssize(raw.args); ++i) {
        const bool named = argument(raw, i).starts_with('"');
        const std::string path = named ? pathAt(raw, i, -1) : descriptorPath(raw, i);
        if (watchedName(path))
            fail(raw, "a call that changes a watched file in a way not modelled");
    }
}

// Keeps up what later calls need to know.
void TraceReader::follow(const RawCall& raw)
{
    const std::string& n = raw.name;
    const auto known = files.find({raw.pid, numberAt(raw, 0)});
    const bool dup = n == "dup" || n == "dup2" || n == "dup3" ||
                     (n == "fcntl" && (numberAt(raw, 1) == F_DUPFD || numberAt(raw, 1) == F_DUPFD_CLOEXEC));
    if (n == "umask")
        umask = static_cast<unsigned>(numberAt(raw, 0)) & 0777;
    else if (raw.value < 0)
        return;
    if (n == "close" && known != files.end())
        files.erase(known);
    else if (dup && known != files.end())
        files[{raw.pid, raw.value}] = known->second;
    else if (n == "lseek" && known != files.end())
        known->second.offset = raw.value;
    else if ((n == "read" || n == "readv" || n == "write" || n == "writev") && known != files.end() &&
             known->second.offset)
        *known->second.offset += raw.value;
    else if (n == "chdir")
        workFolder = pathAt(raw, 0, -1);
    else if (n == "fchdir")
        workFolder = descriptorPath(raw, 0);
}

void TraceReader::readCall(const RawCall& raw)
{
    if (raw.value >= 0) {
        const auto shape = std::find_if(std::begin(pathShapes), std::end(pathShapes),
                                        [&raw](const PathShape& s) { return s.name == raw.name; });
        const std::string path = shape == std::end(pathShapes) ? descriptorPath(raw, 0) : "";
        const std::string deleted = " (deleted)";
        if (raw.name == "sync" || raw.name == "syncfs")
            add(CallKind::SyncAll, "", raw.name);
        else if (shape != std::end(pathShapes))
            readPathCall(raw, *shape);
        else if (isWrite(raw.name) && !setting.outputFile.empty() && path == setting.outputFile)
            readOutput(raw);
        else if (changesData(raw.name) && path.ends_with(deleted) &&
                 watchedName(path.substr(0, path.size() - deleted.size())))
            fail(raw, "a change of a watched file after its name was removed is not modelled");
        else if (const std::optional<std::string> name = watchedName(path))
            readFileCall(raw, *name);
        checkModelled(raw);
    }
    follow(raw);
}

}   // namespace

TraceCalls readTrace(std::string_view text, const TraceSetting& setting)
{
    TraceReader reader{setting, {}, {}, setting.workFolder, setting.umask, {}, false};
    for (const RawCall& raw : splitTrace(text)) {
        reader.readCall(raw);
        if (!reader.out.error.empty())
            break;
    }
    return std::move(reader.out);
}

}   // namespace Crash
