// Walks over the real class libraries: every cache assembly lists its classes, and every public class of
// the main framework assemblies lists its members; freeing everything returns every counter.
#include "BrowseSupport.h"

#include "entry/CrossDomainServer.h"
#include "reflect/GenericTest.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using qltest::text;

// Copies the names out before the list is freed, so the result does not depend on it.
std::vector<std::u16string> cacheAssemblies() {
    QLAssemblyList* list = nullptr;
    EXPECT_EQ(qltest::defaultTable().DNListAssembliesInGAC(&list), 0);
    std::vector<std::u16string> names;
    // EXPECT_EQ above does not stop the function, so a failed listing with a null list must be
    // skipped here.
    for (int i = 0; list && i < list->numAssemblies; ++i)
        names.emplace_back(list->assemblies[i].assemblyName);
    qltest::defaultTable().DNFreeAssemblyList(&list);
    return names;
}

// Full names of the listed classes.
std::vector<std::u16string> classesOf(qltest::HostAssembly& assembly, std::int32_t& code) {
    // The entry writes the namespaces into this local record, and the array is then this
    // function's to free.
    QLAssemblyInfo info = assembly.info();
    code = qltest::defaultTable().DNListClassesInAssembly(&info, 0);
    std::vector<std::u16string> names;
    // After a failure nothing is read or freed; the caller sees the code and an empty result.
    if (code != 0) return names;
    auto** namespaces = info.namespaces;
    for (int i = 0; i < info.numNamespaces; ++i) {
        std::u16string ns = namespaces[i]->namespaceName;
        // Classes outside any namespace are listed under the literal text NULL, which must not
        // become a prefix. Class String in namespace System gives System.String, while a class
        // under NULL keeps its bare name, the form the member listings are asked for.
        for (int j = 0; j < namespaces[i]->numClasses; ++j)
            names.push_back((ns == u"NULL" ? u"" : ns + u".") + namespaces[i]->classNames[j]);
    }
    // Last, because the loop above still reads the namespace and class names from this array.
    qltest::defaultTable().DNFreeNamespaceArray(namespaces, info.numNamespaces);
    return names;
}

TEST(RealLibraries, EveryCacheAssemblyListsItsClasses) {
    qltest::LeakCheck leaks;
    auto assemblies = cacheAssemblies();
    // Guards against a walk that passes because it had nothing to visit; the total of classes
    // below does the same for the listings.
    ASSERT_GT(assemblies.size(), 10u);
    std::size_t classes = 0;
    for (const auto& name : assemblies) {
        SCOPED_TRACE(qltest::u8(name));
        qltest::HostAssembly assembly(name);
        std::int32_t code = -1;
        classes += classesOf(assembly, code).size();
        EXPECT_EQ(code, 0);
    }
    EXPECT_GT(classes, 5000u);
    leaks.expectNoLeaks();
}

// The parameter is the assembly name, short or full, from which the test makes its handle.
class FrameworkMembers : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(FrameworkMembers, EveryPublicClassListsItsMembers) {
    qltest::LeakCheck leaks;
    const auto& table = qltest::defaultTable();
    qltest::HostAssembly assembly(GetParam());
    std::int32_t code = -1;
    auto classes = classesOf(assembly, code);
    ASSERT_EQ(code, 0);
    // A floor on the number of classes, so the loop below cannot pass by being nearly empty.
    ASSERT_GT(classes.size(), 100u);
    std::size_t members = 0;
    for (const auto& name : classes) {
        SCOPED_TRACE(qltest::u8(name));
        // 0 lists the constructors and 1 the methods.
        for (std::int32_t methods : {0, 1}) {
            QLMethList* list = nullptr;
            // An assertion rather than an expectation, since the list is read on the next line.
            ASSERT_EQ(table.DNListMethodsInClass(assembly.get(), name.c_str(), &list, methods), 0);
            members += static_cast<std::size_t>(list->numMethods);
            table.DNFreeQLMethList(list);
        }
        QLPropList* props = nullptr;
        ASSERT_EQ(table.DNListPropsInClass(assembly.get(), name.c_str(), &props), 0);
        members += static_cast<std::size_t>(props->numProps);
        table.DNFreeQLPropList(props);
        QLEventList* events = nullptr;
        ASSERT_EQ(table.DNListEventsInClass(assembly.get(), name.c_str(), &events), 0);
        members += static_cast<std::size_t>(events->numEvents);
        table.DNFreeQLEventList(events);
    }
    // Many classes may have empty lists, so the check is on the sum: on average more than one
    // member for each class.
    EXPECT_GT(members, classes.size());
    leaks.expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(
    Framework, FrameworkMembers,
    ::testing::Values(
        u"mscorlib", u"System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
        u"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
        u"System.Windows.Forms, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"),
    [](const auto& info) {
        std::string name = qltest::u8(info.param);
        // GoogleTest accepts only letters, digits and underscores in these names. "System.Xml,
        // Version=..." is cut to "System.Xml" and becomes System_Xml; "mscorlib" has no comma, so
        // find gives npos and substr keeps the whole name.
        name = name.substr(0, name.find(','));
        for (auto& c : name)
            if (c == '.') c = '_';
        return name;
    });

TEST(RealLibraries, HostThreadsBrowseAtOnceAndEveryDomainHasItsOwnGenericTest) {
    qltest::LeakCheck leaks;
    QLServer* server = QLCreateServer(u"browse second domain", nullptr);
    ASSERT_NE(server, nullptr);
    QLAppDomainSetup second{};
    // Fills second with the entries of the new server, the counterpart of defaultTable for the
    // other domain.
    ASSERT_EQ(QLInitializeServer(server, 7, &second, nullptr), 0);
    const QLAppDomainSetup* tables[] = {&qltest::defaultTable(), &second};

    // The threads only count failures; the result is checked once on the main thread after they
    // have finished.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Threads 0, 2 and 4 use the default table and 1, 3 and 5 the second one, so both
            // domains are browsed at the same time. t is captured by value because the loop
            // changes it while threads are starting.
            const QLAppDomainSetup& table = *tables[t % 2];
            for (int round = 0; round < 10; ++round) {
                QLMethList* methods = nullptr;
                if (table.DNListMethodsInClass(qltest::browseFixture().get(), u"Browse.Members", &methods,
                                               1) != 0)
                    ++failures;
                // Called even when the listing failed, as freeing null is allowed.
                table.DNFreeQLMethList(methods);
                // Each round takes its own copy of the record, because the entry writes the
                // namespaces into it and other threads do the same at that moment.
                QLAssemblyInfo info = qltest::browseFixture().info();
                if (table.DNListClassesInAssembly(&info, 0) != 0) ++failures;
                table.DNFreeNamespaceArray(info.namespaces, info.numNamespaces);
            }
        });
    // The threads refer to local variables of this test, so they have to be joined before the test
    // goes on.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // The generic test's property descriptions belong to the domain that looked them up.
    MonoDomain* domains[] = {mono_get_root_domain(),
                             reinterpret_cast<ql::CrossDomainServer*>(server)->domain()};
    MonoObject* descriptions[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The domain is current only within this pass of the loop, so current() answers for
        // domains[i] and the object is looked up and examined inside its own domain.
        ql::mono::ManagedScope scope(domains[i]);
        const ql::GenericTest& test = ql::GenericTest::current();
        EXPECT_TRUE(test.typeTestAvailable());
        EXPECT_TRUE(test.methodTestAvailable());
        descriptions[i] = test.typeDefinitionInfo();
        ASSERT_NE(descriptions[i], nullptr);
        EXPECT_EQ(mono_object_get_domain(descriptions[i]), domains[i]);
    }
    // Outside the scopes only the two pointers are compared; neither object is used.
    EXPECT_NE(descriptions[0], descriptions[1]);
    leaks.expectNoLeaks();
}

} // namespace
