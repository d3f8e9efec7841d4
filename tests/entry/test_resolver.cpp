// Assembly resolution: the library's own name, the path registry, and loading by name through it.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "entry/CorvelAssemblyResolver.h"
#include "reflect/AssemblyPathRegistry.h"
#include "reflect/DNObjUtils.h"

#include <gtest/gtest.h>

namespace {

using ql::CorvelAssemblyResolver;

// Hands the handler the same kind of argument the runtime would. mono_object_new only allocates,
// so the constructor has to be invoked by hand or the name would be missing from the object.
// Resolver is called directly, with no sender, so the runtime's own search plays no part.
MonoObject* resolve(const std::u16string& name) {
    MonoClass* klass = ql::mono::frameworkClass("mscorlib", "System", "ResolveEventArgs");
    MonoObject* args = mono_object_new(mono_domain_get(), klass);
    void* ctorArgs[] = {ql::mono::str(name)};
    ql::mono::invoke(ql::mono::findMethod(klass, ".ctor(string)"), args, ctorArgs);
    return CorvelAssemblyResolver::Resolver(nullptr, args);
}

// Gives (null) for no assembly so that a failed resolve can be compared and printed. The tests
// check the start of the text with rfind(prefix, 0), and the comma in the prefix ends the simple
// name, so a longer name can't match.
std::string fullNameOf(MonoObject* assembly) {
    static const ql::mono::Method kFullName{"mscorlib", "System.Reflection", "Assembly", "get_FullName()"};
    if (!assembly) return "(null)";
    return qltest::u8(ql::mono::toU16(reinterpret_cast<MonoString*>(kFullName.call(assembly))));
}

std::u16string loadFixture() {
    return qltest::u16(qltest::fixturePath("ResolveLoadFixture.dll"));
}
std::u16string fixture() {
    return qltest::u16(qltest::fixturePath("ResolveFixture.dll"));
}

TEST(Resolver, TheLibrarysOwnNameWithACommaIsAnsweredWithoutTheRegistry) {
    qltest::InDefaultDomain domain;
    // The library's own name is given a different file on purpose: if the registry were asked, the
    // answer would be ResolveFixture.
    CorvelAssemblyResolver::RegisterAssemblyPath(u"Orvanta.Quorlan", fixture());
    for (const char16_t* name : {u"Orvanta.Quorlan, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
                                 u"  ORVANTA.QUORLAN,Version=9.9  ", u"orvanta.quorlan,"}) {
        SCOPED_TRACE(qltest::u8(name));
        EXPECT_EQ(fullNameOf(resolve(name)).rfind("Orvanta.Quorlan110,", 0), 0u);
    }
    // Without the comma the simple name is an ordinary registered name; the library's numbered name is not
    // its own.
    EXPECT_EQ(fullNameOf(resolve(u"Orvanta.Quorlan")).rfind("ResolveFixture,", 0), 0u);
    EXPECT_EQ(resolve(u"Orvanta.Quorlan110, Version=11.0.0.0"), nullptr);
}

TEST(Resolver, RegisteredNamesMatchWholeDisplayNamesIgnoringCaseAndBlanks) {
    qltest::InDefaultDomain domain;
    CorvelAssemblyResolver::RegisterAssemblyPath(u"Foo, Version=1.0.0.0", fixture());
    CorvelAssemblyResolver::RegisterAssemblyPath(u"Empty, Version=1.0.0.0", u"");
    CorvelAssemblyResolver::RegisterAssemblyPath(u"Missing", u"/nonexistent/Missing.dll");
    // The first path does not exist and the second does, so Twice resolves only if the later
    // registration replaces the earlier one.
    CorvelAssemblyResolver::RegisterAssemblyPath(u"Twice", u"/nonexistent/first.dll");
    CorvelAssemblyResolver::RegisterAssemblyPath(u"Twice", fixture());
    struct Case {
        const char16_t* request;
        bool found;
    };
    // The third name adds a culture to the registered one and the fourth drops the version;
    // neither may match. The empty and the missing path must give null and no exception.
    const Case cases[] = {
        {u"FOO, VERSION=1.0.0.0", true},
        {u"  foo, version=1.0.0.0 ", true},
        {u"Foo, Version=1.0.0.0, Culture=neutral", false},
        {u"Foo", false},
        {u"Empty, Version=1.0.0.0", false},
        {u"Missing", false},
        {u"Twice", true},
        {u"", false},
        {u"Unregistered", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qltest::u8(c.request));
        MonoObject* assembly = resolve(c.request);
        EXPECT_EQ(assembly != nullptr, c.found) << fullNameOf(assembly);
    }
    EXPECT_EQ(CorvelAssemblyResolver::Resolver(nullptr, nullptr), nullptr);
}

TEST(Resolver, LoadingByNameFindsAFileOutsideTheProbingPathsThroughTheRegistry) {
    qltest::InDefaultDomain domain;
    // This has to come first: the next call records the path and loads the file, and after that
    // the name could be found without a path.
    EXPECT_EQ(ql::DNObjUtils::LoadAnAssembly(u"ResolveLoadFixture, Version=1.0.0.0", std::nullopt), nullptr);
    MonoObject* loaded = ql::DNObjUtils::LoadAnAssembly(u"  ResolveLoadFixture, Version=1.0.0.0  ",
                                                        u" " + loadFixture() + u" ");
    EXPECT_EQ(fullNameOf(loaded).rfind("ResolveLoadFixture, Version=1.0.0.0", 0), 0u) << fullNameOf(loaded);
    for (const char16_t* blank : {u"", u"   "})
        EXPECT_EQ(ql::DNObjUtils::LoadAnAssembly(blank, loadFixture()), nullptr);
    EXPECT_EQ(ql::DNObjUtils::LoadAnAssembly(std::nullopt, loadFixture()), nullptr);
    EXPECT_EQ(ql::DNObjUtils::LoadAnAssembly(u"No.Such.Assembly", u"/nonexistent/x.dll"), nullptr);
}

TEST(Resolver, TheInstalledHandlerAnswersTheRuntimesOwnLoads) {
    qltest::InDefaultDomain domain;
    // Unlike the tests through resolve(), this goes in by Assembly.Load, so the answer arrives
    // only if the handler is attached to the domain's resolve event. The returned assembly has
    // another simple name than the one asked for.
    static const ql::mono::Method kLoad{"mscorlib", "System.Reflection", "Assembly", "Load(string)"};
    MonoObject* own =
        kLoad.call(nullptr, ql::mono::str(u"Orvanta.Quorlan, Version=1.0.0.0, Culture=neutral"));
    EXPECT_EQ(fullNameOf(own).rfind("Orvanta.Quorlan110,", 0), 0u);
}

// A kept path recorded again skips the lock only while the entry still holds what it recorded last: a path
// recorded since by name, or by another kept text, is replaced again.
TEST(Resolver, AKeptPathRecordedAgainReplacesWhateverWasRecordedSince) {
    qltest::InDefaultDomain scope;
    auto& registry = ql::AssemblyPathRegistry::current();
    const std::u16string key = u"kept-path-registry-case";
    const std::u16string home = u"/home/Kept.dll", other = u"/other/Kept.dll";
    ql::AssemblyPathRegistry::Entry* entry = registry.entry(key);
    registry.record(entry, home);
    EXPECT_EQ(registry.recorded(key), home);
    registry.record(entry, home);
    EXPECT_EQ(registry.recorded(key), home);
    registry.record(key, u"/by-name/Kept.dll");
    EXPECT_EQ(registry.recorded(key), u"/by-name/Kept.dll");
    // home is a text this entry was given before, so comparing with that alone would skip the
    // write and leave the by-name path in place.
    registry.record(entry, home);
    EXPECT_EQ(registry.recorded(key), home) << "after a record by name";
    registry.record(entry, other);
    EXPECT_EQ(registry.recorded(key), other);
    registry.record(entry, home);
    EXPECT_EQ(registry.recorded(key), home) << "after another kept text";
    // A copy holds equal characters at another address; the by-name path recorded in between must
    // still be replaced.
    const std::u16string sameText = home;
    registry.record(entry, sameText);
    registry.record(key, u"/by-name/Kept.dll");
    registry.record(entry, sameText);
    EXPECT_EQ(registry.recorded(key), home) << "an equal text kept elsewhere";
}

} // namespace
