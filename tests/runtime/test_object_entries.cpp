// The object entry points as a host uses them: the road of one call with its conversions, releasing
// handles, and ids that are not this domain's live handles in every position.
#include "ObjectCalls.h"

#include "entry/CrossDomainServer.h"
#include "platform/ManagedScope.h"
#include "qlrt.h"

#include <gtest/gtest.h>
#include <memory>

using namespace qltest;

namespace {

// Owns one type descriptor from construction to destruction. It must not be copied, since both
// copies would release the same pointer; the test holds it in a unique_ptr and can choose the
// moment of release.
struct Descriptor {
    IqlTypeDescriptor* td = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    ~Descriptor() { QLRTTypeRelease(td); }
};

TEST(ObjectEntries, TheRoadOfOneStaticCall) {
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    auto i32 = std::make_unique<Descriptor>();
    LStrHandle error = nullptr;
    // Slot 0 is for the result, slots 1 and 2 take the arguments, in the order DNInvokeMethod
    // expects.
    std::int32_t a = 3, b = 7, ids[3] = {0, 0, 0};
    // No scope is opened in this test: like a host, it goes through the table alone.
    ASSERT_EQ(table.DNConvertToDNType(&a, i32->td, nullptr, nullptr, &ids[1], &error), 0) << textOf(error);
    ASSERT_EQ(table.DNConvertToDNType(&b, i32->td, nullptr, nullptr, &ids[2], &error), 0) << textOf(error);
    QLAssembly* assemblies[3] = {corlib().get(), corlib().get(), corlib().get()};
    const char16_t* types[3] = {u"System.Int32", u"System.Int32", u"System.Int32"};
    std::int32_t flags[3] = {0, 0, 0};
    ASSERT_EQ(table.DNInvokeMethod(kStatic, corlib().get(), u"System.Math", 0, u"Max", 3, assemblies, types,
                                   flags, ids, &error),
              0)
        << textOf(error);
    std::int32_t result = 0;
    // The 1 asks for the handle to be released with the conversion, and the slot is then set to 0.
    // So only the two arguments are closed below.
    ASSERT_EQ(table.DNConvertToQLType(&ids[0], &result, i32->td, 1, &error), 0) << textOf(error);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(ids[0], 0) << "freed with the conversion";
    EXPECT_EQ(table.DNCloseInstance(ids[1], 0), 0);
    EXPECT_EQ(table.DNCloseInstance(ids[2], 0), 0);
    EXPECT_EQ(error, nullptr) << "success writes no text";
    // Released by hand so that it is gone before the leak check rather than at the end of the
    // test.
    i32.reset();
    leaks.expectNoLeaks();
}

TEST(CloseInstance, ReleasesOnceAndAnswersCodesAfterwards) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    // Id 0 is the null object: there is nothing to release, and closing it succeeds with either
    // flag, however often.
    EXPECT_EQ(table.DNCloseInstance(0, 0), 0);
    EXPECT_EQ(table.DNCloseInstance(0, 1), 0);
    const std::int32_t id = newWidget();
    // Not registered in the UI table: the remove flag only releases the handle.
    EXPECT_EQ(table.DNCloseInstance(id, 1), 0);
    EXPECT_FALSE(isLive(id));
    // A released id is not taken for null. It answers an error code, and no exception reaches the
    // host.
    EXPECT_EQ(table.DNCloseInstance(id, 0), 1172) << "closed twice";
    EXPECT_EQ(table.DNCloseInstance(id, 1), 1172) << "closed twice, with the remove flag";
    EXPECT_EQ(table.DNCloseInstance(0x0BADF00D, 0), 1172) << "never issued";
    leaks.expectNoLeaks();
}

TEST(ObjectEntries, IdsOfAnotherDomainAreRefusedInEveryPosition) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    QLServer* server = QLCreateServer(u"runtime-other", nullptr);
    ASSERT_NE(server, nullptr);
    QLAppDomainSetup other{};
    // Fills a second table whose calls go to the new server's domain. It is needed at the end to
    // release the foreign handle.
    ASSERT_EQ(QLInitializeServer(server, 2, &other, nullptr), 0);
    std::int32_t foreign = 0;
    {
        // The handle is made while the other domain is current and so belongs to it. When the
        // scope ends the test is back in the default domain, where the same number must be
        // refused.
        ql::mono::ManagedScope there(reinterpret_cast<ql::CrossDomainServer*>(server)->domain());
        foreign = intHandle(4);
    }
    const auto& table = defaultTable();
    std::vector<std::pair<const char*, Reply>> replies;
    {
        std::vector<Param> call{{&corlib(), u"System.String"}};
        replies.emplace_back("target",
                             invokeMethod(kInstance, u"Runtime.Widget", foreign, u"Describe", call));
    }
    {
        std::vector<Param> call{{&corlib(), u"System.Int32"}, {&corlib(), u"System.Int32", 0, foreign}};
        replies.emplace_back("argument", invokeMethod(kStatic, u"Runtime.Widget", 0, u"Twice", call));
    }
    {
        // Touch returns nothing and the slot serves only for output, yet what the host left in it
        // is still checked.
        std::vector<Param> call{{&corlib(), u"System.Void", 0, foreign}};
        replies.emplace_back("return slot", invokeMethod(kStatic, u"Runtime.Widget", 0, u"Touch", call));
    }
    {
        std::vector<std::int32_t> none;
        // The slot for the new object is filled beforehand, so creating an instance also has to
        // look at the incoming id.
        std::int32_t instance = foreign;
        replies.emplace_back("instance slot", createInstance(u"Runtime.Widget", none, none, &instance));
    }
    {
        std::int32_t value = foreign;
        replies.emplace_back("value slot", invokeProperty(kStatic, u"Runtime.Widget", 0, u"Greeting", value,
                                                          corlib(), u"System.String", false));
    }
    // The position does not matter: each call ends with 1172 and the text of a failed target
    // lookup.
    for (const auto& [position, reply] : replies) {
        SCOPED_TRACE(position);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_NE(reply.text.find("TARGET handle: 0x"), std::string::npos) << reply.text;
    }
    // Refusing to close must not release anything, or the close through the other table would
    // fail.
    EXPECT_EQ(table.DNCloseInstance(foreign, 0), 1172);
    // Still alive at home, and released there through the other domain's own table.
    EXPECT_EQ(other.DNCloseInstance(foreign, 0), 0);
    leaks.expectNoLeaks();
}

} // namespace
