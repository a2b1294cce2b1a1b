// Runs a program without a terminal, for the answers that need none (the
// command line's --help, --version and --list, and the demo tool): standard
// input from bytes given here, standard output and standard error caught
// apart, the exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct CapturedRun {
    std::string out;
    std::string err;
    std::optional<int> status;   // the exit status, 128 + n for signal n; nothing when it hung
};

// Runs argv[0] (no PATH search) in workDir with a clean environment
// (LANG=C.UTF-8 unless `lang` says otherwise, and the test's PATH), feeds
// it `input` and closes its standard input, and waits up to a deadline,
// killing the program past it.
CapturedRun runCaptured(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                        const std::string& input = {}, const std::string& lang = "C.UTF-8");

}   // namespace e2e
