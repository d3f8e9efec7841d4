/*
 * Gives the contract suites one shared fixture assembly, a proof call through the entry table, and
 * the id and thread texts they expect in handle errors.
 */
#include "ContractTest.h"

#include "platform/Managed.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace qltest::contract {

HostAssembly& contractFixture() {
    static HostAssembly assembly(u"ContractFixture", u16(fixturePath("ContractFixture.dll")));
    return assembly;
}

void expectNextCallWorks() {
    InDefaultDomain scope;
    // Element 0 is the return slot and the parameters follow, so Echo's result arrives in call[0]
    // and both ids need a release.
    std::vector<Param> call{{&corlib(), u"System.String"},
                            {&corlib(), u"System.Object", 0, textHandle(u"next")}};
    Reply reply = invokeMethod(kStatic, u"Contract.Target", 0, u"Echo", call, contractFixture());
    EXPECT_EQ(reply.code, 0) << "the next call in the domain: " << reply.text;
    EXPECT_EQ(show(call[0].id), "System.String: next");
    release(call[0].id);
    release(call[1].id);
}

std::string hexOf(std::int32_t id) {
    // Eight digits and the terminator fit. The unsigned cast makes -1 print as FFFFFFFF.
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(id));
    return text;
}

std::int32_t managedThreadId() {
    static const ql::mono::Method kGetCurrentThreadId{"mscorlib", "System", "AppDomain",
                                                      "GetCurrentThreadId()"};
    InDefaultDomain scope;
    return ql::mono::unbox<std::int32_t>(kGetCurrentThreadId.call(nullptr));
}

} // namespace qltest::contract
