// libFuzzer's entry: every input is one conversion case. A leak is written out as leak-<hash> into
// QL_FUZZ_ARTIFACTS (else the working folder) before the process aborts: the runtime's own handler takes the
// abort signal, so libFuzzer never sees it to save the input itself.
#include "ConversionCase.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void saveLeak(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    const char* folder = std::getenv("QL_FUZZ_ARTIFACTS");
    char name[32];
    std::snprintf(name, sizeof name, "leak-%016llx", static_cast<unsigned long long>(hash));
    const std::string path = std::string(folder ? folder : ".") + "/" + name;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        std::fprintf(stderr, "leaking input written to %s\n", path.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qlfuzz::startLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!qlfuzz::runConversionCase(data, size)) {
        saveLeak(data, size);
        std::abort();
    }
    return 0;
}
