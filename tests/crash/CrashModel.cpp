#include "CrashModel.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace Crash {

namespace {

using NodeId = std::size_t;
constexpr NodeId top = 0;   // above the watched folders, which are its entries
constexpr std::int64_t pageSize = 4096;
// More ways than this for one file or folder, or one cut, is a run the
// model was not made for: it says so rather than take an hour.
constexpr std::size_t mostOptions = std::size_t{1} << 16;
constexpr std::size_t mostStatesPerCut = std::size_t{1} << 18;

struct Node {
    bool folder = false;
    Bytes data;
    std::map<std::string, NodeId> entries;
    unsigned mode = 0;
    std::string origin;
    bool operator==(const Node&) const = default;
};

enum class ChangeKind { Write, Truncate, Reserve, Mode, Add, Drop, Move };

// One change of a node since its last flush.
struct Change {
    ChangeKind kind = ChangeKind::Write;
    std::int64_t offset = 0;   // Write
    Bytes data;                // Write
    std::int64_t length = 0;   // Truncate, Reserve
    unsigned mode = 0;         // Mode
    std::string name;          // Add, Drop, Move: the entry
    std::string target;        // Move: its new name
    NodeId node = top;         // Add, Move: the node it names
    std::string text;          // the call, numbered
    std::size_t call = 0;      // its number
};

// The changes, made as the calls make them.
Change written(std::int64_t offset, Bytes data)
{
    Change change;
    change.kind = ChangeKind::Write;
    change.offset = offset;
    change.data = std::move(data);
    return change;
}

Change sized(ChangeKind kind, std::int64_t length)
{
    Change change;
    change.kind = kind;
    change.length = length;
    return change;
}

Change moded(unsigned mode)
{
    Change change;
    change.kind = ChangeKind::Mode;
    change.mode = mode;
    return change;
}

Change entry(ChangeKind kind, std::string name, NodeId node = top, std::string target = {})
{
    Change change;
    change.kind = kind;
    change.name = std::move(name);
    change.node = node;
    change.target = std::move(target);
    return change;
}

// How much of a change reached the disk: the part [begin, end) of a
// write's data, all of any other change, or none; and its name.
struct Variant {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string name;   // empty for a change made whole
};

std::vector<Variant> variantsOf(const Change& change)
{
    if (change.kind != ChangeKind::Write)
        return {{0, 1, ""}, {0, 0, "lost"}};
    const std::size_t size = change.data.size();
    std::vector<Variant> variants = {{0, size, ""}, {0, 0, "lost"}};
    const auto tear = [&](std::size_t begin, std::size_t end, const std::string& name) {
        if (begin >= end || (begin == 0 && end == size))
            return;
        const bool known = std::any_of(variants.begin(), variants.end(),
                                       [&](const Variant& v) { return v.begin == begin && v.end == end; });
        if (!known)
            variants.push_back({begin, end,
                                "torn, " + name + " (" + std::to_string(end - begin) + " of " +
                                    std::to_string(size) + " bytes)"});
    };
    tear(0, 1, "its first byte");
    tear(0, size / 2, "its first half");
    tear(0, size - std::min<std::size_t>(size, 1), "all but its last byte");
    const std::int64_t end = change.offset + static_cast<std::int64_t>(size);
    if (change.offset / pageSize != (end - 1) / pageSize) {
        for (std::int64_t page = change.offset / pageSize; page * pageSize < end; ++page) {
            const std::int64_t from = std::max(change.offset, page * pageSize);
            const std::int64_t to = std::min(end, (page + 1) * pageSize);
            tear(static_cast<std::size_t>(from - change.offset), static_cast<std::size_t>(to - change.offset),
                 "its part in the page at " + std::to_string(page * pageSize) + " alone");
        }
    }
    return variants;
}

void apply(Node& node, const Change& change, const Variant& variant)
{
    if (variant.begin >= variant.end)
        return;
    Bytes& data = node.data;
    const auto size = static_cast<std::int64_t>(data.size());
    switch (change.kind) {
    case ChangeKind::Write: {
        const std::int64_t at = change.offset + static_cast<std::int64_t>(variant.begin);
        const auto end = static_cast<std::size_t>(at) + (variant.end - variant.begin);
        if (data.size() < end)
            data.resize(end);
        std::copy(change.data.begin() + static_cast<std::ptrdiff_t>(variant.begin),
                  change.data.begin() + static_cast<std::ptrdiff_t>(variant.end),
                  data.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    }
    case ChangeKind::Truncate: data.resize(static_cast<std::size_t>(change.length)); break;
    case ChangeKind::Reserve:
        if (change.length > size)
            data.resize(static_cast<std::size_t>(change.length));
        break;
    case ChangeKind::Mode: node.mode = change.mode; break;
    case ChangeKind::Add: node.entries[change.name] = change.node; break;
    case ChangeKind::Drop: node.entries.erase(change.name); break;
    case ChangeKind::Move:
        node.entries.erase(change.name);
        node.entries[change.target] = change.node;
        break;
    }
}

// The disk during the run: what the program sees (live), what is durable,
// and each node's changes since its last flush.
struct Disk {
    std::vector<Node> live;
    std::vector<Node> durable;
    std::vector<std::vector<Change>> pending;
    bool shown = false;
    // The call being made, which its changes name.
    std::string callText;
    std::size_t callNumber = 0;

    NodeId make(Node node)
    {
        live.push_back(node);
        durable.push_back(std::move(node));
        pending.emplace_back();
        return live.size() - 1;
    }

    void change(NodeId id, Change change)
    {
        change.text = callText;
        change.call = callNumber;
        apply(live[id], change, {0, std::max<std::size_t>(change.data.size(), 1), ""});
        pending[id].push_back(std::move(change));
    }

    // The node a path leads to now, if any.
    std::optional<NodeId> find(const std::string& path) const
    {
        NodeId at = top;
        std::size_t from = 0;
        while (!path.empty() && from <= path.size()) {
            const std::size_t slash = std::min(path.find('/', from), path.size());
            const auto entry = live[at].entries.find(path.substr(from, slash - from));
            if (!live[at].folder || entry == live[at].entries.end())
                return std::nullopt;
            at = entry->second;
            from = slash + 1;
        }
        return at;
    }
};

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string childPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

Disk diskOf(const FileTree& before)
{
    Disk disk;
    disk.make({true, {}, {}, 0, {}});
    std::map<std::string, NodeId> ids = {{"", top}};
    for (const auto& [path, entry] : before) {
        const NodeId id = disk.make({entry.folder, entry.data, {}, entry.mode, entry.folder ? "" : path});
        ids[path] = id;
        const NodeId parent = ids.at(parentOf(path));
        disk.live[parent].entries[baseOf(path)] = id;
        disk.durable[parent].entries[baseOf(path)] = id;
    }
    return disk;
}

// A call that makes, moves or removes a name: its changes pending on the
// folders that hold the names. Returns why it does not fit the disk, or "".
std::string changeNames(Disk& disk, const Call& call)
{
    const std::optional<NodeId> node = disk.find(call.path);
    const std::optional<NodeId> parent = disk.find(parentOf(call.path));
    const std::string name = baseOf(call.path);
    if (!parent || !disk.live[*parent].folder)
        return "the folder of " + call.path + " is not there";
    if (call.kind == CallKind::Open || call.kind == CallKind::MakeFolder) {
        if (node && call.kind == CallKind::Open) {
            if (call.truncate && !disk.live[*node].data.empty())
                disk.change(*node, sized(ChangeKind::Truncate, 0));
            return "";
        }
        if (node || !(call.create || call.kind == CallKind::MakeFolder))
            return call.path + (node ? " is there already" : " is not there to open");
        const NodeId made = disk.make({call.kind == CallKind::MakeFolder, {}, {}, call.mode, {}});
        disk.change(*parent, entry(ChangeKind::Add, name, made));
        return "";
    }
    if (!node)
        return call.path + " is not there";
    if (call.kind == CallKind::Remove) {
        disk.change(*parent, entry(ChangeKind::Drop, name));
        return "";
    }
    const std::optional<NodeId> targetParent = disk.find(parentOf(call.target));
    if (!targetParent)
        return "the folder of " + call.target + " is not there";
    if (call.kind == CallKind::Rename && *parent == *targetParent) {
        disk.change(*parent, entry(ChangeKind::Move, name, *node, baseOf(call.target)));
        return "";
    }
    disk.change(*targetParent, entry(ChangeKind::Add, baseOf(call.target), *node));
    if (call.kind == CallKind::Rename)
        disk.change(*parent, entry(ChangeKind::Drop, name));
    return "";
}

// Makes one call on the disk: its changes pending, or made durable by a
// flush. Returns why the call does not fit the disk, or "".
std::string makeCall(Disk& disk, const Call& call)
{
    switch (call.kind) {
    case CallKind::Open:
    case CallKind::MakeFolder:
    case CallKind::Rename:
    case CallKind::Link:
    case CallKind::Remove: return changeNames(disk, call);
    case CallKind::SyncAll:
        disk.durable = disk.live;
        for (std::vector<Change>& changes : disk.pending)
            changes.clear();
        return "";
    case CallKind::Shown: disk.shown = true; return "";
    case CallKind::Nothing: return "";
    default: break;
    }
    const std::optional<NodeId> node = disk.find(call.path);
    if (!node)
        return call.path + " is not there";
    const Node& live = disk.live[*node];
    const auto size = static_cast<std::int64_t>(live.data.size());
    if (call.kind == CallKind::Write && live.folder)
        return call.path + " is a folder";
    if (call.kind == CallKind::Write && !call.data.empty())
        disk.change(*node, written(call.offset.value_or(size), call.data));
    if (call.kind == CallKind::Truncate)
        disk.change(*node, sized(ChangeKind::Truncate, call.length));
    if (call.kind == CallKind::Reserve && !call.keepSize && call.length > size)
        disk.change(*node, sized(ChangeKind::Reserve, call.length));
    if (call.kind == CallKind::Mode)
        disk.change(*node, moded(call.mode));
    if (call.kind == CallKind::Sync) {
        disk.durable[*node] = live;
        disk.pending[*node].clear();
    }
    return "";
}

// One way a node can be found after the cut, with what it lost: each
// change not made whole, by the number of its call.
struct Option {
    Node node;
    std::map<std::size_t, std::string> lost;
};

// Every way the node can be found: its durable form with each pending
// change made, lost or torn, in order; each different form once, the one
// that lost least first.
std::vector<Option> optionsOf(const Disk& disk, NodeId id, std::string& error)
{
    const std::vector<Change>& changes = disk.pending[id];
    std::vector<std::vector<Variant>> variants;
    std::size_t count = 1;
    for (const Change& change : changes) {
        variants.push_back(variantsOf(change));
        count *= variants.back().size();
        if (count > mostOptions) {
            error = "more than " + std::to_string(mostOptions) + " ways for one file or folder";
            return {};
        }
    }
    std::vector<Option> options;
    std::vector<std::size_t> pick(changes.size(), 0);
    for (std::size_t n = 0; n < count; ++n) {
        Option option{disk.durable[id], {}};
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Variant& variant = variants[i][pick[i]];
            apply(option.node, changes[i], variant);
            if (!variant.name.empty())
                option.lost[changes[i].call] += (option.lost[changes[i].call].empty() ? "" : ", ") +
                                                changes[i].text + ": " + variant.name;
        }
        if (std::none_of(options.begin(), options.end(),
                         [&](const Option& o) { return o.node == option.node; }))
            options.push_back(std::move(option));
        for (std::size_t i = 0; i < pick.size() && ++pick[i] == variants[i].size(); ++i)
            pick[i] = 0;
    }
    return options;
}

// Walks the nodes a cut leaves reachable, choosing one option for each,
// and hands each whole choice on as a tree.
struct CutWalk {
    const Disk& disk;
    std::function<void(FileTree, std::string)> emit;
    std::map<NodeId, std::vector<Option>> options;
    std::vector<std::pair<NodeId, std::string>> reached;   // node, path
    std::map<NodeId, const Option*> chosen;
    std::size_t emitted = 0;
    std::string error;

    const std::vector<Option>& optionsFor(NodeId id)
    {
        auto known = options.find(id);
        if (known == options.end())
            known = options.emplace(id, optionsOf(disk, id, error)).first;
        return known->second;
    }

    void visit(std::size_t at)
    {
        if (!error.empty())
            return;
        if (at == reached.size()) {
            finish();
            return;
        }
        const auto [id, path] = reached[at];
        // A second name of a file shows the same file; a folder is shown
        // once, so that no mix of its entries' changes can make a loop.
        if (chosen.count(id) != 0) {
            visit(at + 1);
            return;
        }
        for (const Option& option : optionsFor(id)) {
            chosen[id] = &option;
            const std::size_t mark = reached.size();
            for (const auto& [name, child] : option.node.entries)
                reached.emplace_back(child, childPath(path, name));
            visit(at + 1);
            reached.resize(mark);
            chosen.erase(id);
        }
    }

    void finish()
    {
        if (++emitted > mostStatesPerCut) {
            error = "more than " + std::to_string(mostStatesPerCut) + " states after one cut";
            return;
        }
        FileTree tree;
        std::map<std::size_t, std::string> lost;
        std::map<NodeId, bool> placed;
        for (const auto& [id, path] : reached) {
            const Option& option = *chosen.at(id);
            const bool again = placed[id];
            placed[id] = true;
            if (id == top || (again && option.node.folder))
                continue;
            tree[path] = {option.node.folder, option.node.data, option.node.mode, option.node.origin};
            if (!again)
                lost.insert(option.lost.begin(), option.lost.end());
        }
        std::string text;
        for (const auto& [call, what] : lost)
            text += (text.empty() ? "" : "; ") + what;
        emit(std::move(tree), std::move(text));
    }
};

// The bytes that tell two trees apart, for finding each state once.
std::string treeKey(const FileTree& tree)
{
    std::string key;
    for (const auto& [path, entry] : tree) {
        key += path + '\0' + (entry.folder ? 'd' : 'f') + std::to_string(entry.mode) + '\0' + entry.origin +
               '\0' + std::to_string(entry.data.size()) + '\0';
        key.append(entry.data.begin(), entry.data.end());
    }
    return key;
}

}   // namespace

CrashModel modelCrashes(const FileTree& before, const std::vector<Call>& calls)
{
    CrashModel model;
    Disk disk = diskOf(before);
    std::unordered_map<std::string, std::size_t> known;
    for (std::size_t cut = 0; cut <= calls.size(); ++cut) {
        if (cut > 0) {
            disk.callText = "#" + std::to_string(cut) + " " + calls[cut - 1].text;
            disk.callNumber = cut;
            if (std::string why = makeCall(disk, calls[cut - 1]); !why.empty()) {
                model.error = disk.callText + ": " + why;
                return model;
            }
        }
        ++model.cuts;
        CutWalk walk{disk, {}, {}, {{top, ""}}, {}, 0, {}};
        std::set<std::size_t> atThisCut;
        walk.emit = [&](FileTree tree, std::string lost) {
            std::string key = treeKey(tree);
            const auto found = known.find(key);
            if (found == known.end()) {
                known.emplace(std::move(key), model.states.size());
                atThisCut.insert(model.states.size());
                model.states.push_back({std::move(tree), cut, disk.shown, 1, std::move(lost)});
                return;
            }
            if (atThisCut.insert(found->second).second)
                ++model.states[found->second].cutsLeaving;
            if (disk.shown && !model.states[found->second].resultShown) {
                CrashState& state = model.states[found->second];
                state.cut = cut;
                state.resultShown = true;
                state.lost = std::move(lost);
            }
        };
        walk.visit(0);
        if (!walk.error.empty()) {
            model.error = "after call " + std::to_string(cut) + ": " + walk.error;
            return model;
        }
    }
    return model;
}

std::string treeText(const FileTree& tree)
{
    std::string text;
    for (const auto& [path, entry] : tree) {
        text += (text.empty() ? "" : " ") + path;
        if (entry.folder)
            text += "/";
        else
            text += "=" + std::string(entry.data.begin(), entry.data.end());
    }
    return text;
}

}   // namespace Crash
