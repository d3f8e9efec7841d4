// Replays corpus files (or every file of corpus folders) through the fuzz case, in name order. Any crash,
// sanitizer report or leak fails the run; otherwise it prints how many cases passed.
#include "ConversionCase.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s corpus-folder-or-file...\n", argv[0]);
        return 2;
    }
    qlfuzz::startLibrary();
    for (const fs::path& file : files) {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
        if (!qlfuzz::runConversionCase(bytes.data(), bytes.size())) {
            std::printf("%s leaked\n0 passed, 1 failed\n", file.c_str());
            return 1;
        }
    }
    std::printf("%zu passed, 0 failed\n", files.size());
    return 0;
}
