// Runs a fuzz target's checks over inputs kept on disk, without libFuzzer,
// so that every compiler builds the targets and every test run replays the
// seed corpus and any finding kept beside it.
//
//   korvid_replay_<target> PATH...
//
// A PATH is a file, or a directory whose files are fed one by one in name
// order. A failed check aborts, as it does under libFuzzer; the input that
// was running is the last one named on stderr. Exits 2 when there is no
// input at all, since a replay of nothing checks nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files a PATH names: itself, or a directory's regular files sorted.
bool collectInputs(const fs::path& path, std::vector<fs::path>& inputs)
{
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        if (!fs::is_regular_file(path, error))
            return false;
        inputs.push_back(path);
        return true;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    if (error)
        return false;
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return true;
}

// Feeds one file to the target in a buffer of exactly its size, so that the
// sanitizers see a read past the end as they would under libFuzzer.
bool replay(const fs::path& input)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(input, error);
    if (error)
        return false;
    auto data = std::make_unique<std::uint8_t[]>(size);
    std::ifstream in(input, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size)))
        return false;
    std::fprintf(stderr, "replaying %s (%ju bytes)\n", input.c_str(), size);
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collectInputs(argv[i], inputs)) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs; usage: %s PATH...\n", argc > 0 ? argv[0] : "replay");
        return 2;
    }
    for (const fs::path& input : inputs) {
        if (!replay(input)) {
            std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            return 2;
        }
    }
    std::printf("%zu inputs replayed, no check failed\n", inputs.size());
    return 0;
}
