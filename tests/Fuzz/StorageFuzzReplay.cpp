// Replays inputs of a fuzz target without libFuzzer, as an ordinary test: every
// file named on the command line, and every file in every folder named there,
// in name order, goes to LLVMFuzzerTestOneInput once. A fault (for the storage
// target, a difference between the storages) aborts the program with what went
// wrong. No input at all fails too: an empty corpus would test nothing. The
// storage target's replay and the issue log's share this program text.
//   usage: StorageFuzzReplay <file or folder>...
//          IssueLogFuzzReplay <file or folder>...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::string program = argc > 0 ? fs::path(argv[0]).stem().string() : "replay";
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given(argv[i]);
        std::error_code error;
        if (fs::is_directory(given, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(given)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
        } else if (fs::is_regular_file(given, error)) {
            inputs.push_back(given);
        } else {
            std::fprintf(stderr, "%s: no file or folder %s\n", program.c_str(), argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s <file or folder>... (no inputs found)\n", program.c_str());
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        if (!file.eof() && file.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", program.c_str(), input.string().c_str());
            return 1;
        }
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("%s: each of %zu inputs passed\n", program.c_str(), inputs.size());
    return 0;
}
