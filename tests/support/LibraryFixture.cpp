/*
 * Gives the suites a started default domain, error replies as plain values, and snapshots of live
 * resources for finding leaks. A leak test takes one snapshot before its work and one after, and
 * compares them by equality, so a count that fell is reported as well as one that rose. The counts
 * are read one after another, not atomically, so other threads should be idle at both moments.
 */
#include "LibraryFixture.h"

#include "core/HandleTable.h"
#include "platform/Allocators.h"
#include "platform/GcHandle.h"
#include "platform/Utf.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace qltest {
namespace {
// Indexed by the numeric value of ql::alloc::Family, so the order here must follow that enum.
const char* const kFamilies[] = {"library heap", "task memory", "global memory", "BSTR"};
}

// The first call starts the runtime and fills the table; later calls return the same one. If a
// step throws, the static stays uninitialised and the next call tries again.
const QLAppDomainSetup& defaultTable() {
    static const QLAppDomainSetup table = [] {
        QLAppDomainSetup setup{};
        if (DllEnsureInit() != 0) throw std::runtime_error("runtime did not start");
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server || QLInitializeServer(server, 1, &setup, nullptr) != 0)
            throw std::runtime_error("default domain's server did not initialise");
        return setup;
    }();
    return table;
}

Reply replyOf(std::int32_t code, LStrHandle& error) {
    // The text is copied out before the handle is disposed, which also nulls the caller's handle.
    Reply reply{code, textOf(error)};
    dispose(error);
    return reply;
}

std::string fixturePath(const std::string& name) {
    return std::string(QL_FIXTURE_DIR) + "/private/" + name;
}

std::u16string u16(const std::string& utf8) {
    return ql::fromUtf8(utf8);
}
std::string u8(const std::u16string& text) {
    return ql::toUtf8(text);
}

LeakCheck::LeakCheck() : m_host(QLRTGetCounters()) {
    for (int i = 0; i < 4; ++i)
        m_library[i] = ql::alloc::liveBlocks(static_cast<ql::alloc::Family>(i));
}

// Uses EXPECT rather than ASSERT, so one run reports every count that differs.
void LeakCheck::expectNoLeaks() const {
    QLRTCounters now = QLRTGetCounters();
    EXPECT_EQ(now.handles, m_host.handles) << "host handles";
    EXPECT_EQ(now.pointers, m_host.pointers) << "host pointers";
    EXPECT_EQ(now.paths, m_host.paths) << "host paths";
    EXPECT_EQ(now.variants, m_host.variants) << "host variants";
    EXPECT_EQ(now.cookies, m_host.cookies) << "host cookies";
    EXPECT_EQ(now.descriptors, m_host.descriptors) << "host descriptor references";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ql::alloc::liveBlocks(static_cast<ql::alloc::Family>(i)), m_library[i]) << kFamilies[i];
}

LiveCounts LiveCounts::now() {
    LiveCounts counts;
    counts.host = QLRTGetCounters();
    counts.descriptorReferences = QLRTTypeLiveReferences();
    for (int i = 0; i < 4; ++i)
        counts.library[i] = ql::alloc::liveBlocks(static_cast<ql::alloc::Family>(i));
    counts.gcHandles = ql::mono::GcHandle::live();
    counts.objectIds = ql::HandleTable::instance().live();
    return counts;
}

namespace {

using Named = std::vector<std::pair<std::string, std::int64_t>>;

// Both snapshots of a comparison are listed here, so equal positions mean the same count.
Named named(const LiveCounts& c) {
    Named all = {{"host handles", c.host.handles},
                 {"host pointers", c.host.pointers},
                 {"host paths", c.host.paths},
                 {"host variants", c.host.variants},
                 {"host cookies", c.host.cookies},
                 {"host descriptor references", c.host.descriptors},
                 {"calls the host refused", c.host.rejected},
                 {"descriptor references", c.descriptorReferences}};
    for (int i = 0; i < 4; ++i)
        all.emplace_back(kFamilies[i], c.library[i]);
    all.emplace_back("GC handles", c.gcHandles);
    all.emplace_back("object ids", c.objectIds);
    return all;
}

} // namespace

std::vector<std::string> LiveCounts::changesSince(const LiveCounts& before) const {
    const Named was = named(before), is = named(*this);
    std::vector<std::string> changes;
    // Pairs by position; GC handles going from 3 to 5 give "GC handles: 3 -> 5".
    for (std::size_t i = 0; i < is.size(); ++i)
        if (was[i].second != is[i].second)
            changes.push_back(is[i].first + ": " + std::to_string(was[i].second) + " -> " +
                              std::to_string(is[i].second));
    return changes;
}

std::string LiveCounts::summary() const {
    std::string text;
    for (const auto& [name, value] : named(*this))
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(value);
    return text;
}

std::int64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

} // namespace qltest
