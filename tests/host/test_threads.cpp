/*
 * Runs the host's tables from several threads at once and checks the totals after joining them.
 * Workers do not use test assertions; they bump an atomic counter that the main thread compares
 * once the work is done. The first test covers handles, paths and cookies, the second arrays and
 * variants built on shared descriptors, and the third the shared budget of injected failures.
 * Joining before reading is what lets the main thread use the plain cookie lists without a lock.
 */
#include "HostTest.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using HostThreadTest = HostTest;

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// Each thread works on its own objects through the shared tables and checks its own bytes, so lost updates,
// torn resizes or handles swapped between threads show up as wrong contents.
TEST_F(HostThreadTest, TablesStayConsistentUnderConcurrentUse) {
    std::atomic<int> errors{0};
    // Sized in full before the first thread starts, so the reference each worker takes to its own
    // list stays valid and the lists need no lock.
    std::vector<std::vector<uint32_t>> cookies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errors, &mine = cookies[t]] {
            // Tags run from 0x10 to 0x17, so they differ between threads and cannot equal the 0
            // expected in the added half.
            const auto tag = static_cast<uint8_t>(0x10 + t);
            for (int round = 0; round < kRounds; ++round) {
                // Sizes range from 1 to 300; thread 3 in round 10 gets 1 + 373 % 300 = 74 and then
                // grows to 148.
                const uint32_t size = 1 + static_cast<uint32_t>((round * 37 + t) % 300);
                UHandle h = DSNewHandle(size);
                if (h == nullptr) {
                    ++errors;
                    continue;
                }
                std::memset(*h, tag, size);
                if (DSSetHSzClr(h, size * 2) != 0) ++errors;
                for (uint32_t i = 0; i < size * 2; ++i)
                    if ((*h)[i] != (i < size ? tag : 0)) {
                        ++errors;
                        break;
                    }
                if (DSDisposeHandle(h) != 0) ++errors;

                const std::string text = "/t" + std::to_string(t) + "/" + std::to_string(round);
                PathRef* path = nullptr;
                if (FTextToPath(reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<int32_t>(text.size()), &path) != 0) {
                    ++errors;
                    continue;
                }
                UHandle c = PathToCString(path);
                if (c == nullptr || std::strcmp(reinterpret_cast<const char*>(*c), text.c_str()) != 0)
                    ++errors;
                DSDisposeHandle(c);
                FDestroyPath(&path);

                uint32_t cookie = 0;
                if (DNAllocCookieForObject(t, round + 1, 0, &cookie) != 0) {
                    ++errors;
                    continue;
                }
                int32_t objectId = 0;
                if (DNGetClassInstanceFromCookie(nullptr, cookie, nullptr, &objectId) != 0 ||
                    objectId != round + 1)
                    ++errors;
                mine.push_back(cookie);
                // Even rounds give their cookie back and odd rounds keep it: 1000 of 2000 per
                // thread, 8000 in total.
                if (round % 2 == 0 && DNReleaseCookie(cookie) != 0) ++errors;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(errors.load(), 0);

    // Released cookies are in the lists too, so a number reissued after its release also makes the
    // set smaller than the total.
    std::set<uint32_t> distinct;
    size_t total = 0;
    for (const auto& list : cookies) {
        distinct.insert(list.begin(), list.end());
        total += list.size();
    }
    EXPECT_EQ(distinct.size(), total) << "two threads were issued the same cookie";
    EXPECT_EQ(delta().cookies, static_cast<int64_t>(kThreads * kRounds / 2));
    // With no round skipped, list index equals round number, so the odd indexes are the cookies
    // still live.
    for (const auto& list : cookies)
        for (size_t i = 1; i < list.size(); i += 2)
            EXPECT_EQ(DNReleaseCookie(list[i]), 0);
}

// Shared descriptors, arrays of strings and variants prepared, filled and destroyed from many threads at
// once: reference counts and tables must come back exactly.
TEST_F(HostThreadTest, DescriptorsArraysAndVariantsUnderConcurrentUse) {
    Td str = Td::of(QL_TYPE_STRING);
    Td strings(QLRTTypeNewArray(str, 1, 0, 0, QLRT_ALIGN_NATURAL));
    Td variantType(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            QLTypeInfo info{};
            info.typeName = const_cast<char16_t*>(u"System.String");
            for (int round = 0; round < kRounds / 4; ++round) {
                UHandle array = nullptr;
                const int32_t two[] = {2};
                if (QLRTArrayNew(strings, two, &array) != 0) {
                    ++errors;
                    continue;
                }
                // Nothing below disposes these handles one by one; freeing them is left to
                // strings.dispose(&array).
                for (int32_t i = 0; i < 2; ++i)
                    *static_cast<UHandle*>(QLRTArrayElement(array, strings, &i)) = DSNewHClr(4);
                QlVariant* slot = nullptr;
                IqlTypeDescriptor* td = nullptr;
                void* data = nullptr;
                if (InitQlVarToDNTypeAndGetContents(1, &info, &slot, &td, &data) != 0) {
                    ++errors;
                } else {
                    *static_cast<UHandle*>(data) = DSNewHClr(4);
                    // td is a reference handed to the caller; keeping it would raise the
                    // descriptor count checked at the end.
                    QLRTTypeRelease(td);
                }
                if (strings.dispose(&array) != 0 || array != nullptr) ++errors;
                if (variantType.dispose(&slot) != 0 || slot != nullptr) ++errors;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(delta().descriptors, 4) << "the three made here and the array's own reference to its element";
}

// Injected failures are a shared budget: threads racing for them must use up exactly that many.
TEST_F(HostThreadTest, InjectedFailuresAreCountedExactlyAcrossThreads) {
    constexpr int kFailures = 500;
    // 8 threads make 200 attempts each, 1600 in total, so the budget of 500 is certain to run out,
    // and a failure lost or counted twice changes the sum.
    QLRTFailNextAllocations(kFailures);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failed] {
            for (int round = 0; round < kRounds / 10; ++round) {
                UHandle h = DSNewHandle(8);
                if (h == nullptr) {
                    ++failed;
                    continue;
                }
                DSDisposeHandle(h);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failed.load(), kFailures);
}

} // namespace
