/*
 * Supplies the browsing suites with host records built on first use, lookups that return managed
 * types, and converters from library texts and method lists to std::string. The lookups keep their
 * reflection methods in function-local statics, so each is set up once and reused by later calls.
 */
#include "BrowseSupport.h"

#include "reflect/DNObjUtils.h"

#include <gtest/gtest.h>

namespace qltest {

HostAssembly& browseFixture() {
    static HostAssembly fixture(u"BrowseFixture", u16(fixturePath("BrowseFixture.dll")));
    return fixture;
}

HostAssembly& mscorlib() {
    static HostAssembly core(u"mscorlib");
    return core;
}

MonoObject* fixtureType(const char* fullName) {
    static const ql::mono::Method kGetType{"mscorlib", "System.Reflection", "Assembly", "GetType(string)"};
    MonoObject* assembly =
        ql::DNObjUtils::LoadAnAssembly(u"BrowseFixture", u16(fixturePath("BrowseFixture.dll")));
    EXPECT_NE(assembly, nullptr);
    // EXPECT_NE does not stop the function, so a failed load skips the lookup and reports a second
    // failure that names the type.
    MonoObject* type = assembly ? kGetType.call(assembly, ql::mono::str(u16(fullName))) : nullptr;
    EXPECT_NE(type, nullptr) << fullName;
    return type;
}

MonoObject* frameworkType(const char* qualifiedName) {
    static const ql::mono::Method kGetType{"mscorlib", "System", "Type", "GetType(string,bool)"};
    // The final 1 asks Type.GetType to raise for a missing type instead of returning null.
    return kGetType.call(nullptr, ql::mono::str(u16(qualifiedName)), MonoBoolean{1});
}

MonoObject* emittedOddEvents() {
    static const ql::mono::Method kGetMethod{"mscorlib", "System", "Type", "GetMethod(string)"};
    static const ql::mono::Method kInvoke{"mscorlib", "System.Reflection", "MethodBase",
                                          "Invoke(object,object[])"};
    MonoObject* emitted = fixtureType("Emitted");
    MonoObject* make = kGetMethod.call(emitted, ql::mono::str(u"OddEvents"));
    // Both arguments are null because OddEvents is invoked without a target object and without
    // parameters.
    return kInvoke.call(make, static_cast<MonoObject*>(nullptr), static_cast<MonoArray*>(nullptr));
}

std::string text(const char16_t* value) {
    return value ? u8(value) : "(null)";
}

std::vector<std::string> methodNames(const QLMethList* list) {
    std::vector<std::string> names;
    for (int i = 0; list && i < list->numMethods; ++i)
        names.push_back(text(list->methods[i]->methodName));
    return names;
}

} // namespace qltest
