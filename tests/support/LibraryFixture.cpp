#include "LibraryFixture.h"

#include "platform/Allocators.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace qltest {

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

std::string textOf(LStrHandle handle) {
    if (!handle || !*handle) return {};
    return std::string(reinterpret_cast<const char*>((*handle)->str),
                       static_cast<std::size_t>((*handle)->cnt));
}

void dispose(LStrHandle& handle) {
    if (handle) DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    handle = nullptr;
}

Reply replyOf(std::int32_t code, LStrHandle& error) {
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

void LeakCheck::expectNoLeaks() const {
    QLRTCounters now = QLRTGetCounters();
    EXPECT_EQ(now.handles, m_host.handles) << "host handles";
    EXPECT_EQ(now.pointers, m_host.pointers) << "host pointers";
    EXPECT_EQ(now.paths, m_host.paths) << "host paths";
    EXPECT_EQ(now.variants, m_host.variants) << "host variants";
    EXPECT_EQ(now.cookies, m_host.cookies) << "host cookies";
    EXPECT_EQ(now.descriptors, m_host.descriptors) << "host descriptor references";
    static const char* const kFamilies[] = {"library heap", "task memory", "global memory", "BSTR"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ql::alloc::liveBlocks(static_cast<ql::alloc::Family>(i)), m_library[i]) << kFamilies[i];
}

} // namespace qltest
