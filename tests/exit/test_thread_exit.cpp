// Host threads that close their .NET objects from cleanups of their own at the thread's end: a C++
// thread_local destructor, which C++ runs after those of everything the thread made later (the library's
// per-thread state among them), and a POSIX thread-specific value's destructor, which may run after the
// runtime's own has detached the thread. Each call answers as any other, and the threads leave nothing
// behind: the process's thread count comes back and a full collection completes.
#include "ExitCalls.h"
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mono/metadata/mono-gc.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the threads' cleanups answered.
struct Outcomes {
    std::mutex lock;
    int answered = 0;
    std::vector<std::string> failures;

    void add(const std::string& outcome) {
        std::lock_guard guard(lock);
        ++answered;
        if (!outcome.empty()) failures.push_back(outcome);
    }
};

struct Cleanup {
    const QLAppDomainSetup* table = nullptr;
    Outcomes* outcomes = nullptr;
    void run() const {
        if (table) outcomes->add(qltest::exits::objectRoundTrip(*table));
    }
};

// Armed before the thread's first entry call, so made before, and ended after, whatever that call made.
struct ThreadLocalCleanup : Cleanup {
    ~ThreadLocalCleanup() { run(); }
};
thread_local ThreadLocalCleanup t_cleanup;

// A key made after the runtime started, so its destructor comes after the runtime's own.
pthread_key_t cleanupKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, [](void* cleanup) {
            static_cast<Cleanup*>(cleanup)->run();
            delete static_cast<Cleanup*>(cleanup);
        });
        return made;
    }();
    return key;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

std::chrono::milliseconds fullCollection() {
    qltest::InDefaultDomain scope;
    const auto start = std::chrono::steady_clock::now();
    mono_gc_collect(mono_gc_max_generation());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

struct Case {
    const char* name;
    std::function<void(const Cleanup&)> arm;
};

TEST(ThreadExit, EntriesCalledFromAHostCleanupAtTheThreadsEndAnswerAsAnyOther) {
    const QLAppDomainSetup& table = qltest::defaultTable();
    ASSERT_EQ(qltest::exits::objectRoundTrip(table), "");
    const Case cases[] = {
        {"a thread_local destructor", [](const Cleanup& c) { static_cast<Cleanup&>(t_cleanup) = c; }},
        {"a thread-specific value's destructor",
         [](const Cleanup& c) { pthread_setspecific(cleanupKey(), new Cleanup(c)); }},
    };
    constexpr int kThreads = 200;
    constexpr int kAtOnce = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = threadCount();
        Outcomes outcomes, bodies;
        for (int first = 0; first < kThreads; first += kAtOnce) {
            std::vector<std::thread> threads;
            for (int i = first; i < first + kAtOnce; ++i)
                threads.emplace_back([&, i] {
                    c.arm(Cleanup{&table, &outcomes});
                    // Every other thread calls in only from its cleanup: its first call comes at its end.
                    if (i % 2 == 0) bodies.add(qltest::exits::objectRoundTrip(table));
                });
            for (auto& thread : threads)
                thread.join();
        }
        EXPECT_TRUE(bodies.failures.empty()) << bodies.failures.front();
        EXPECT_EQ(outcomes.answered, kThreads) << "every thread's cleanup ran to its end";
        EXPECT_TRUE(outcomes.failures.empty())
            << outcomes.failures.size() << " cleanups failed, the first: " << outcomes.failures.front();
        EXPECT_EQ(threadCount(), threadsBefore) << "threads that called in at their end must be gone";
        EXPECT_LT(fullCollection().count(), 2000) << "a collection waits for no dead thread";
        EXPECT_EQ(qltest::exits::objectRoundTrip(table), "") << "the domain takes calls afterwards";
    }
}

} // namespace
