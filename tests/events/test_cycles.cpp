// Many register, raise, unregister cycles: nothing of the host's may remain, and each registration keeps
// only its sink type (sink types are never removed). The memory kept per registration is reported.
#include "EventHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qltest {
namespace {

// Resident set size in bytes, from the kernel's own account.
long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return kb * 1024;
}

TEST(EventCycles, TenThousandRegistrationsLeaveOnlyTheirSinkTypes) {
    constexpr int kCycles = 10000;
    const std::int32_t source = newSource();
    HandleLeakCheck leaks;
    const long before = residentBytes();
    {
        EventRecorder host(reinterpret_cast<void*>(400));
        for (int i = 0; i < kCycles; ++i) {
            Registration r{u"Events.Source", source, u"Generic", reinterpret_cast<void*>(400),
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(i))};
            ASSERT_EQ(registerEvent(true, r).code, 0) << "cycle " << i;
            ASSERT_EQ(raise(source, u"RaiseGeneric", {intArg(i), textArg(u"cycle")}).code, 0);
            ASSERT_EQ(registerEvent(false, r).code, 0);
        }
        EXPECT_EQ(host.count(), static_cast<std::size_t>(kCycles));
    }
    const long after = residentBytes();
    leaks.expectNoLeaks();
    const long perRegistration = (after - before) / kCycles;
    RecordProperty("resident_bytes_per_registration", std::to_string(perRegistration));
    std::printf("resident memory: %ld KiB before, %ld KiB after %d cycles: %ld bytes per registration\n",
                before / 1024, after / 1024, kCycles, perRegistration);
    release(source);
}

} // namespace
} // namespace qltest
