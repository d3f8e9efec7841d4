// qlnet find as a person runs it, a whole process a search: against the index kept in the cache directory,
// with the index made anew each time, and the program's start alone (qlnet version) as the floor.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

void runQlnet(std::vector<std::string> words) {
    std::vector<char*> argv{const_cast<char*>(QL_QLNET)};
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, QL_QLNET, &actions, nullptr, argv.data(), environ) == 0)
        waitpid(child, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
}

// The benchmark's own cache directory, so that the user's index is neither used nor disturbed.
fs::path ownCache() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "qlnet-bench-XXXXXX").string();
        fs::path made = ::mkdtemp(pattern.data());
        ::setenv("XDG_CACHE_HOME", made.c_str(), 1);
        return made;
    }();
    return dir;
}

void BM_QlnetVersion(benchmark::State& state) {
    ownCache();
    for (auto _ : state)
        runQlnet({"version"});
}
BENCHMARK(BM_QlnetVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindWithTheKeptIndex(benchmark::State& state) {
    ownCache();
    runQlnet({"find", "Uri"});
    for (auto _ : state)
        runQlnet({"find", "Uri"});
}
BENCHMARK(BM_FindWithTheKeptIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindMakingTheIndex(benchmark::State& state) {
    const fs::path dir = ownCache();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir / "qlnet");
        state.ResumeTiming();
        runQlnet({"find", "Uri"});
    }
}
BENCHMARK(BM_FindMakingTheIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code error;
    fs::remove_all(ownCache(), error);
    return 0;
}
