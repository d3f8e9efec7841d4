// Registration: sink names and the table of registrations, repeated and partial unregistration, static
// events, and every refusal.
#include "EventHost.h"

#include "platform/Managed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace qltest {
namespace {

using ql::mono::Method;

// These handles form a chain: the current domain gives its assemblies, an assembly its name and
// types, a type its methods. The object a method runs on goes to call(), and the static
// get_CurrentDomain() gets nullptr instead.
const Method kCurrentDomain{"mscorlib", "System", "AppDomain", "get_CurrentDomain()"};
const Method kGetAssemblies{"mscorlib", "System", "AppDomain", "GetAssemblies()"};
const Method kAssemblyGetName{"mscorlib", "System.Reflection", "Assembly", "GetName()"};
const Method kNameName{"mscorlib", "System.Reflection", "AssemblyName", "get_Name()"};
const Method kGetTypes{"mscorlib", "System.Reflection", "Assembly", "GetTypes()"};
const Method kGetMethods{"mscorlib", "System", "Type", "GetMethods()"};
const Method kMemberName{"mscorlib", "System.Reflection", "MemberInfo", "get_Name()"};

// The default domain's assemblies named DNEventRegAsm.
std::vector<MonoObject*> sinkAssemblies() {
    std::vector<MonoObject*> found;
    // The answer depends on the domain the thread is in, so the caller must hold an
    // InDefaultDomain while it calls this.
    auto* all = reinterpret_cast<MonoArray*>(kGetAssemblies.call(kCurrentDomain.call(nullptr)));
    for (std::size_t i = 0; i < mono_array_length(all); ++i) {
        MonoObject* assembly = mono_array_get(all, MonoObject*, i);
        auto name =
            ql::mono::toU16(reinterpret_cast<MonoString*>(kNameName.call(kAssemblyGetName.call(assembly))));
        // The search goes on after a match, so that a second assembly of the same name would show
        // up in the caller's count.
        if (name == u"DNEventRegAsm") found.push_back(assembly);
    }
    return found;
}

// Names of the sink types whose name begins with `prefix`, with the names of their public methods.
std::vector<std::pair<std::string, std::vector<std::string>>> sinks(const std::string& prefix) try {
    // Held for the whole body. When a managed call throws, this scope is left before the handler
    // at the end of the function runs.
    InDefaultDomain scope;
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    for (MonoObject* assembly : sinkAssemblies()) {
        auto* types = reinterpret_cast<MonoArray*>(kGetTypes.call(assembly));
        for (std::size_t i = 0; i < mono_array_length(types); ++i) {
            MonoObject* type = mono_array_get(types, MonoObject*, i);
            std::string name = u8(ql::mono::toU16(reinterpret_cast<MonoString*>(kMemberName.call(type))));
            // Searching back from position 0 can match only at the start of the name. Prefixes
            // passed in end with "@", so cookie 5678 does not also match 56789.
            if (name.rfind(prefix, 0) != 0) continue;
            std::vector<std::string> methods;
            // GetMethods() gives public methods, inherited ones included, so callers look for a
            // name in the list and do not compare the whole of it.
            auto* list = reinterpret_cast<MonoArray*>(kGetMethods.call(type));
            for (std::size_t j = 0; j < mono_array_length(list); ++j)
                methods.push_back(u8(ql::mono::toU16(
                    reinterpret_cast<MonoString*>(kMemberName.call(mono_array_get(list, MonoObject*, j))))));
            result.emplace_back(name, methods);
        }
    }
    return result;
} catch (const ql::mono::ManagedException& e) {
    // Records a failure without ending the test; the empty list then fails the caller's size check
    // as well.
    ADD_FAILURE() << e.describe();
    return {};
}

// The 32-digit hyphenated lower-case form of a GUID.
bool isGuidText(const std::string& text) {
    // 32 digits and 4 hyphens make 36 characters.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // These positions cut the text into groups of 8, 4, 4, 4 and 12 digits.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // A hyphen position takes nothing but "-", the others 0-9 and a-f; an upper-case digit is
        // refused.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Makes a recognisable VI reference or cookie out of a number. The parameter is signed so that a
// small negative number gives a pointer with its top bits set.
void* pointer(std::intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Gives each test a fresh source object and a handle count to compare with. Tests must undo their
// own handles and call expectNoLeaks() as their last step, while the source is still held.
class Registering : public ::testing::Test {
  protected:
    void SetUp() override {
        source = newSource();
        // The optional puts off the count until the source exists; a plain member would be built
        // before SetUp and would see the source as a leak.
        handles.emplace();
    }
    void TearDown() override { release(source); }

    // Fills in what the tests vary and leaves the other fields at their defaults; a test that
    // needs another type or object changes the returned copy.
    Registration on(void* vi, void* cookie, const char16_t* event = u"Plain") const {
        Registration r;
        r.object = source;
        r.vi = vi;
        r.cookie = cookie;
        r.event = event;
        return r;
    }
    // A failed ASSERT here leaves only this helper, and the calling test carries on with its next
    // line.
    void raisePlain() const { ASSERT_EQ(raise(source, u"RaisePlain", {}).code, 0); }

    std::int32_t source = 0;
    std::optional<HandleLeakCheck> handles; // taken with the source live
};

TEST_F(Registering, NamesTheSinkByClassEventViReferenceCookieAndGuid) {
    EventRecorder host(pointer(1234));
    ASSERT_EQ(registerEvent(true, on(pointer(1234), pointer(5678))).code, 0);
    // The prefix stops where the GUID starts, as that part cannot be known beforehand.
    const auto found = sinks("Source_Plain1234@5678@");
    ASSERT_EQ(found.size(), 1u);
    // The prefix is 22 characters long, so a right name has 58 and leaves exactly the 36 of the
    // GUID.
    EXPECT_TRUE(isGuidText(found[0].first.substr(std::string("Source_Plain1234@5678@").size())))
        << found[0].first;
    EXPECT_NE(std::find(found[0].second.begin(), found[0].second.end(), "Source_Plain"),
              found[0].second.end());
    ASSERT_EQ(registerEvent(false, on(pointer(1234), pointer(5678))).code, 0);
    EXPECT_EQ(sinks("Source_Plain1234@5678@").size(), 1u) << "sink types are never removed";

    // Top bits set: the pointers are written as signed numbers.
    ASSERT_EQ(registerEvent(true, on(pointer(-2), pointer(-3))).code, 0);
    // Written as unsigned 64-bit numbers, -2 would read 18446744073709551614 and this prefix would
    // find nothing.
    EXPECT_EQ(sinks("Source_Plain-2@-3@").size(), 1u);
    // Only the sink for -2 is attached by now, since the one for 1234 was unregistered above. The
    // raise must still answer 0 although nobody receives it.
    raisePlain();
    ASSERT_EQ(registerEvent(false, on(pointer(-2), pointer(-3))).code, 0);
    EXPECT_EQ(host.count(), 0u) << "the VI reference -2 has no callback here";
    {
        InDefaultDomain scope;
        // Two different sinks have been registered by this point, and both must have gone into the
        // same assembly.
        EXPECT_EQ(sinkAssemblies().size(), 1u) << "one assembly of sinks per domain";
    }
    handles->expectNoLeaks();
}

TEST_F(Registering, RepeatedRegistrationAttachesTwoSinksAndOneUnregistrationRemovesTheLatest) {
    EventRecorder host(pointer(77));
    const Registration r = on(pointer(77), pointer(1));
    ASSERT_EQ(registerEvent(true, r).code, 0);
    ASSERT_EQ(registerEvent(true, r).code, 0);
    raisePlain();
    EXPECT_EQ(host.count(), 2u);
    // Both registrations have the same key, so this takes away one sink and the next raise adds
    // one delivery: 2 becomes 3.
    ASSERT_EQ(registerEvent(false, r).code, 0);
    raisePlain();
    EXPECT_EQ(host.count(), 3u) << "the first sink keeps calling";
    // The call answers 0 but detaches nothing, so the sink left over delivers once more and the
    // count reaches 4.
    ASSERT_EQ(registerEvent(false, r).code, 0) << "no entry left: nothing to do";
    raisePlain();
    EXPECT_EQ(host.count(), 4u);
    handles->expectNoLeaks();
}

TEST_F(Registering, CookiesMakeSeparateRegistrations) {
    EventRecorder host(pointer(78));
    ASSERT_EQ(registerEvent(true, on(pointer(78), pointer(1))).code, 0);
    ASSERT_EQ(registerEvent(true, on(pointer(78), pointer(2))).code, 0);
    raisePlain();
    ASSERT_EQ(host.count(), 2u);
    // Only the cookie tells the two registrations apart. The next raise must add one delivery,
    // from 2 to 3, and carry the cookie that is left.
    ASSERT_EQ(registerEvent(false, on(pointer(78), pointer(1))).code, 0);
    raisePlain();
    ASSERT_EQ(host.count(), 3u);
    EXPECT_EQ(host.deliveries().back().cookie, pointer(2));
    ASSERT_EQ(registerEvent(false, on(pointer(78), pointer(2))).code, 0);
    raisePlain();
    EXPECT_EQ(host.count(), 3u);
    EXPECT_EQ(raise(source, u"get_HasPlain", {}, u"System.Boolean").code, 0);
    handles->expectNoLeaks();
}

TEST_F(Registering, UnregisteringWhatWasNeverRegisteredChangesNothing) {
    EventRecorder host(pointer(79));
    ASSERT_EQ(registerEvent(true, on(pointer(79), pointer(1))).code, 0);
    // The first call differs from the live registration in its cookie, the second in VI reference
    // and event. Both answer 0, and the raise after them shows that the live one is still
    // attached.
    EXPECT_EQ(registerEvent(false, on(pointer(79), pointer(999))).code, 0);
    EXPECT_EQ(registerEvent(false, on(pointer(80), pointer(1), u"Generic")).code, 0);
    raisePlain();
    EXPECT_EQ(host.count(), 1u);
    ASSERT_EQ(registerEvent(false, on(pointer(79), pointer(1))).code, 0);
    handles->expectNoLeaks();
}

TEST_F(Registering, StaticEventTakesObjectIdZero) {
    EventRecorder host(pointer(81));
    Registration r = on(pointer(81), pointer(1), u"StaticPlain");
    // The fixture's helper always puts in the source's id, so it is replaced by 0 here.
    r.object = 0;
    ASSERT_EQ(registerEvent(true, r).code, 0);
    ASSERT_EQ(raise(0, u"RaiseStaticPlain", {}).code, 0);
    ASSERT_EQ(host.count(), 1u);
    EXPECT_EQ(host.deliveries()[0].values[0], "empty") << "the sender of a static event is null";
    ASSERT_EQ(registerEvent(false, r).code, 0);
    // The raise itself succeeds with no sink attached; the count staying at 1 proves the removal.
    ASSERT_EQ(raise(0, u"RaiseStaticPlain", {}).code, 0);
    EXPECT_EQ(host.count(), 1u);
    handles->expectNoLeaks();
}

TEST_F(Registering, RefusalsCarryTheirCodeAndText) {
    // A second server with its own entry table supplies an object whose id the default domain has
    // to refuse.
    QLServer* other = QLCreateServer(u"events elsewhere", nullptr);
    ASSERT_NE(other, nullptr);
    QLAppDomainSetup otherTable{};
    ASSERT_EQ(QLInitializeServer(other, 2, &otherTable, nullptr), 0);
    HostAssembly corlibOther(u"mscorlib");
    std::int32_t foreign = 0;
    {
        std::vector<std::int32_t> none;
        LStrHandle error = nullptr;
        ASSERT_EQ(otherTable.DNCreateInstanceInDomain(0, corlibOther.get(), u"System.Object", 0, none.data(),
                                                      none.data(), &foreign, &error),
                  0);
    }
    const std::int32_t stale = staleId();
    // Every row is tried with the same VI reference and cookie. A missing event answers 1325, an
    // unsuitable target object 1172 and a missing class 4. Stale and foreign ids are reported by
    // handle, while a missing object or one of the wrong class is reported by event name.
    struct Case {
        const char* what;
        std::int32_t object;
        const char16_t* type;
        const char16_t* event;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {"no such event", source, u"Events.Source", u"Nope", 1325,
         "Error registering event Events.Source.Nope"},
        {"empty name", source, u"Events.Source", u"", 1325, "Error registering event Events.Source."},
        {"instance event without object", 0, u"Events.Source", u"Plain", 1172,
         "Error registering event Events.Source.Plain"},
        {"stale object", stale, u"Events.Source", u"Plain", 1172, "TARGET handle: 0x"},
        {"foreign object", foreign, u"Events.Source", u"Plain", 1172, "TARGET handle: 0x"},
        {"object of another class", newWidget(), u"Events.Source", u"Plain", 1172,
         "Error registering event Events.Source.Plain"},
        {"no such class", source, u"Events.Nowhere", u"Plain", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registration r = on(pointer(82), pointer(1), c.event);
        r.type = c.type;
        r.object = c.object;
        const Reply reply = registerEvent(true, r);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_NE(reply.text.find(c.text), std::string::npos) << reply.text;
    }
    // Row 5 holds the widget created inside the table, which nothing else refers to. Adding or
    // moving rows above it means changing this index.
    release(cases[5].object);
    LStrHandle error = nullptr;
    // Closed through the table that created it, as the id belongs to that server's domain.
    otherTable.DNCloseInstance(foreign, 0);
    qltest::dispose(error);
    // The domain goes on working.
    EventRecorder host(pointer(82));
    // Uses the VI reference and cookie of the refused attempts; a count of exactly 1 shows that
    // none of them left a sink behind.
    ASSERT_EQ(registerEvent(true, on(pointer(82), pointer(1))).code, 0);
    raisePlain();
    EXPECT_EQ(host.count(), 1u);
    ASSERT_EQ(registerEvent(false, on(pointer(82), pointer(1))).code, 0);
    handles->expectNoLeaks();
}

// The sink assembly has no code base; the assembly list must still answer.
TEST_F(Registering, AssemblyListStillAnswersWithTheSinkAssemblyLoaded) {
    // Registering first makes sure the sink assembly exists even when this test runs alone.
    ASSERT_EQ(registerEvent(true, on(pointer(83), pointer(1))).code, 0);
    QLAssemblyInfoForDisplayList* list = nullptr;
    ASSERT_EQ(defaultTable().DNListAllLoadedAssemblies(&list), 0);
    ASSERT_NE(list, nullptr);
    bool listed = false;
    for (std::int32_t i = 0; i < list->numAssemblies; ++i) {
        const QLAssemblyInfoForDisplay& a = list->assemblies[i];
        // An entry may come without a name, so the pointer is tested before it is converted.
        if (a.name && u8(a.name) == "DNEventRegAsm") {
            listed = true;
            EXPECT_EQ(a.codeBase, nullptr);
        }
    }
    // Without this check the test would pass when the sink assembly is missing from the list, as
    // the code base would never be looked at.
    EXPECT_TRUE(listed);
    defaultTable().DNFreeAssemblyInfoForDisplayList(&list);
    ASSERT_EQ(registerEvent(false, on(pointer(83), pointer(1))).code, 0);
    handles->expectNoLeaks();
}

} // namespace
} // namespace qltest
