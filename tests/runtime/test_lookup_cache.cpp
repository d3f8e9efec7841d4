// The memoised lookups: assemblies by (name, path), types by (assembly, name), members by (type, name,
// types, flags). They give the answers and errors of fresh lookups, keep no failure, still register the path
// on every call, and hold under many threads.
#include "ObjectCalls.h"

#include "entry/CrossDomainServer.h"
#include "entry/DomainState.h"
#include "platform/ManagedRuntime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace qltest;

namespace {

// The state is found through the root domain, not the current one, so the counts and paths read
// below do not depend on which scope is open.
ql::DomainState& state() {
    return ql::DomainState::of(ql::mono::ManagedRuntime::rootDomain());
}

// The loaded instance is dereferenced without a null check, so the domain must already have one.
// The tests that use this first invoke a method or create a widget.
ql::DNRuntime& runtime() {
    return *state().instance.load()->runtime();
}

// A key with no record reads as "(none)", so a lost registration shows up as a plain mismatch in
// the comparison instead of an exception. The tests pass the assembly name in lower case.
std::u16string registeredPath(const std::u16string& key) {
    return state().registry.recorded(key).value_or(u"(none)");
}

// A type lookup through an entry point: DNIsDownCastOK of object id 0 answers 0 once the type is found.
std::int32_t lookUp(HostAssembly& assembly, const char16_t* type) {
    // Only the code is handed back; ok is there because the entry point wants a place to write to.
    // Id 0 spares the test a handle, so a lookup leaves nothing to release.
    std::int32_t ok = -1;
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNIsDownCastOK(0, assembly.get(), type, &ok, &error);
    dispose(error);
    return code;
}

// One good call fills the caches first. Then three rounds mix hits with missing names, and the
// sizes must end where they began.
TEST(LookupCache, RepeatedCallsGiveTheSameAnswersAndErrorsAndKeepOnlySuccesses) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t seven = intHandle(7);
    auto maxOf = [&](const char16_t* method) {
        std::vector<Param> call{{&corlib(), u"System.Int32"},
                                {&corlib(), u"System.Int32", 0, seven},
                                {&corlib(), u"System.Int32", 0, seven}};
        // Entry 0 of the call is the return slot, entries 1 and 2 are the arguments. The same
        // handle serves for both arguments, so Max(7, 7) needs only one handle, released once at
        // the end.
        Reply r = invokeMethod(kStatic, u"Runtime.Widget", 0, method, call);
        // A successful call leaves a new handle in the return slot that the test owns. When the
        // slot is still 0 there is nothing to release.
        if (call[0].id) release(call[0].id);
        return r;
    };
    ASSERT_EQ(maxOf(u"Max").code, 0);
    // Read only after the good call: Int32, Widget and Max are held by then, so growth in the
    // rounds would mean that a failure was stored or a known key was added twice.
    const std::size_t assemblies = state().assemblies.size(), types = state().types.size(),
                      members = runtime().Members().size();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(maxOf(u"Max").code, 0);
        Reply missing = maxOf(u"Missing");
        EXPECT_EQ(missing.code, 1316);
        EXPECT_EQ(missing.text, "Error calling static method Runtime.Widget.Missing");
        // The missing type comes before the good one in each round, so a failure that stuck or
        // disturbed its neighbours would show in the next answer.
        EXPECT_EQ(lookUp(runtimeFixture(), u"Runtime.Missing"), 4);
        EXPECT_EQ(lookUp(runtimeFixture(), u"Runtime.Widget"), 0);
    }
    EXPECT_EQ(state().assemblies.size(), assemblies);
    EXPECT_EQ(state().types.size(), types) << "missing types are not kept";
    EXPECT_EQ(runtime().Members().size(), members) << "missing members are not kept";
    release(seven);
    leaks.expectNoLeaks();
}

TEST(LookupCache, AMemberIsTheSameObjectAndEventsAreFoundOnBaseInterfaces) {
    InDefaultDomain scope;
    const std::int32_t instance = newWidget();
    MonoClass* widgetClass = mono_object_get_class(ql::ObjectId(instance).Target());
    MonoObject* widget = ql::mono::typeObject(widgetClass);
    MonoArray* none =
        mono_array_new(mono_domain_get(), ql::mono::frameworkClass("mscorlib", "System", "Type"), 0);
    // The empty type array asks for a method without parameters. That differs from a null array,
    // which raises further down.
    MonoObject* first = runtime().LookupMethodInfo(widget, u"Describe", none, 0x154);
    ASSERT_NE(first, nullptr);
    // Compares the pointers themselves: the repeated lookup must hand back the very object of the
    // first, not merely an equal one.
    EXPECT_EQ(runtime().LookupMethodInfo(widget, u"Describe", none, 0x154), first);
    // 0x154 and 0x158 differ only in the bits 0x4 and 0x8. A key that left the flags out would
    // return first here instead of null.
    EXPECT_EQ(runtime().LookupMethodInfo(widget, u"Describe", none, 0x158), nullptr)
        << "flags are in the key";

    MonoObject* derived =
        ql::mono::typeObject(mono_class_from_name(mono_class_get_image(widgetClass), "Runtime", "IDerived"));
    // Reflection on an interface does not list what its base interfaces declare, so finding Pinged
    // through IDerived needs a search of those bases too.
    EXPECT_NE(runtime().LookupEventInfo(derived, u"Pinged", 0x14), nullptr);
    EXPECT_EQ(runtime().LookupEventInfo(derived, u"Missing", 0x14), nullptr);
    // A name that is not found answers null, but an absent name or an absent type array is a bad
    // argument and raises.
    EXPECT_THROW(runtime().LookupMethodInfo(widget, std::nullopt, none, 0x154), ql::mono::ManagedException);
    EXPECT_THROW(runtime().LookupMethodInfo(widget, u"Describe", nullptr, 0x154), ql::mono::ManagedException);
    release(instance);
}

TEST(LookupCache, AnotherPathIsAnotherKeyAndEveryCallRegistersItsPath) {
    InDefaultDomain scope;
    const std::u16string home = u16(fixturePath("RuntimeFixture.dll"));
    // Same name as the fixture, different path. No file is needed at that path, because the
    // assembly is already loaded by the time this record is used.
    HostAssembly elsewhere(u"RuntimeFixture", u"/elsewhere/RuntimeFixture.dll");
    ASSERT_EQ(lookUp(runtimeFixture(), u"Runtime.Widget"), 0);
    EXPECT_EQ(registeredPath(u"runtimefixture"), home);
    // Counted while the home record is already held, so the one extra entry below can come only
    // from the second path.
    const std::size_t assemblies = state().assemblies.size();
    // Already loaded, so the name finds it whatever the path says; the path is still the one registered.
    ASSERT_EQ(lookUp(elsewhere, u"Runtime.Widget"), 0);
    EXPECT_EQ(state().assemblies.size(), assemblies + 1);
    EXPECT_EQ(registeredPath(u"runtimefixture"), u"/elsewhere/RuntimeFixture.dll");
    // Going back to the first record is a cache hit, as the unchanged count shows, yet the
    // registered path must change back. Registration therefore cannot sit behind the cache.
    ASSERT_EQ(lookUp(runtimeFixture(), u"Runtime.Widget"), 0);
    EXPECT_EQ(registeredPath(u"runtimefixture"), home) << "a remembered assembly registers its path again";
    EXPECT_EQ(state().assemblies.size(), assemblies + 1);
}

// A host reuses its buffers: the same record and text pointers with new texts are new questions.
TEST(LookupCache, TextsChangedInPlaceAreLookedUpAgain) {
    InDefaultDomain scope;
    std::u16string name = u"Runtime.Widget";
    std::vector<char16_t> buffer(name.begin(), name.end());
    // The size is fixed before the first call and never changes again, so buffer.data() stays the
    // same pointer throughout. The zeros after the 14 characters end the text.
    buffer.resize(32, u'\0');
    // The type asked for comes from the buffer alone. The expected name goes only into the
    // returned text, to tell the steps apart in a failure message.
    auto typeIs = [&](const char16_t* expected) {
        std::int32_t id = newWidget();
        std::int32_t ok = -1;
        LStrHandle error = nullptr;
        const std::int32_t code =
            defaultTable().DNIsDownCastOK(id, runtimeFixture().get(), buffer.data(), &ok, &error);
        dispose(error);
        release(id);
        return code == 0 ? (ok ? std::u16string(u"yes ") + expected : u"no")
                         : u"error " + std::u16string(expected);
    };
    EXPECT_EQ(typeIs(u"Runtime.Widget"), u"yes Runtime.Widget");
    EXPECT_EQ(typeIs(u"Runtime.Widget"), u"yes Runtime.Widget") << "again, from the same buffer";
    const std::u16string holder = u"Runtime.Holder";
    // Both names have 14 characters, so pointer and length stay the same and only the content
    // differs. A key made of the pointer, or of pointer and length, would still answer for Widget.
    std::copy(holder.begin(), holder.end(), buffer.begin());
    EXPECT_EQ(typeIs(u"Runtime.Holder"), u"no") << "a Widget is no Holder";
    const std::u16string missing = u"Runtime.Widge";
    // Cleared first because the new name has only 13 characters. Copied straight over
    // Runtime.Holder it would keep the last letter and read Runtime.Widger.
    std::fill(buffer.begin(), buffer.end(), u'\0');
    std::copy(missing.begin(), missing.end(), buffer.begin());
    EXPECT_EQ(typeIs(u"Runtime.Widge"), u"error Runtime.Widge") << "a shorter text is another name";
    std::copy(name.begin(), name.end(), buffer.begin());
    EXPECT_EQ(typeIs(u"Runtime.Widget"), u"yes Runtime.Widget");
}

TEST(LookupCache, AFailedLoadIsTriedAgain) {
    InDefaultDomain scope;
    HostAssembly wrong(u"RuntimeLateFixture", u"/nowhere/RuntimeLateFixture.dll");
    HostAssembly right(u"RuntimeLateFixture", u16(fixturePath("RuntimeLateFixture.dll")));
    // The first two lookups fail only while the assembly is not yet loaded, so they must come
    // before the one with the right path.
    EXPECT_EQ(lookUp(wrong, u"RuntimeLate.Late"), 1589);
    EXPECT_EQ(lookUp(wrong, u"RuntimeLate.Late"), 1589);
    EXPECT_EQ(lookUp(right, u"RuntimeLate.Late"), 0);
    // Loaded now: the record that failed before finds it by name.
    EXPECT_EQ(lookUp(wrong, u"RuntimeLate.Late"), 0);
}

TEST(LookupCache, ManyThreadsCallAtOnce) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    constexpr int kThreads = 8, kCalls = 200;
    std::atomic<int> failures{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            const auto& table = defaultTable();
            for (int i = 0; i < kCalls; ++i) {
                // Each call gets a number of its own: thread 3, call 5 sends 605 and must get
                // 1210. An answer that strayed from another call would be noticed.
                const std::int32_t value = t * kCalls + i;
                std::int32_t ids[2] = {0, 0};
                std::int32_t flags[2] = {0, 0};
                {
                    // This scope ends before the entry call, so the call does not run inside a
                    // scope opened by this thread. Another is opened afterwards to read and
                    // release the handles.
                    InDefaultDomain here;
                    ids[1] = intHandle(value);
                }
                QLAssembly* assemblies[2] = {corlib().get(), corlib().get()};
                const char16_t* types[2] = {u"System.Int32", u"System.Int32"};
                if (table.DNInvokeMethod(kStatic, runtimeFixture().get(), u"Runtime.Widget", 0, u"Twice", 2,
                                         assemblies, types, flags, ids, nullptr) != 0) {
                    ++failures;
                    continue;
                }
                InDefaultDomain here;
                if (ql::mono::unbox<std::int32_t>(ql::ObjectId(ids[0]).Target()) != 2 * value) ++wrong;
                release(ids[0]);
                release(ids[1]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The counters are read after the joins, when no thread can still change them.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    leaks.expectNoLeaks();
}

} // namespace
