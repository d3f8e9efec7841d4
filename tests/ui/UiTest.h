#pragma once
// Helpers of the UI-thread suite: the fixture assembly's types and members in the default domain, and the
// managed calls the tests make on them directly.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "platform/Managed.h"

#include <gtest/gtest.h>
#include <mono/metadata/object.h>
#include <string>

namespace qltest::ui {

// A class of UiFixture.dll, loaded into the current domain.
MonoClass* fixtureClass(const char* name);
// A new instance made with the class's parameterless constructor.
MonoObject* newFixture(const char* name);
// Calls a public member of the fixture object (or of the class, for a null `self`) by name and argument
// count.
MonoObject* callFixture(MonoClass* klass, MonoObject* self, const char* method, void** args = nullptr,
                        int count = 0);
std::int32_t intResult(MonoObject* boxed);

// System.Reflection objects of a fixture member, as the invocation services receive them.
MonoObject* methodInfo(MonoClass* klass, const char16_t* name);
MonoObject* propertyInfo(MonoClass* klass, const char16_t* name);

// The managed id of the calling thread.
std::int32_t currentThreadId();
// Full collections until the last fixture invoker is gone; false when it never went.
bool collectLastInvoker();

struct Raised {
    std::string type;
    std::string message;
    std::string innerType;
    std::string innermostType;
    std::string innermostMessage;
};
Raised describe(MonoObject* exception);
// Runs body, which must raise a managed exception: its type and message, its inner exception's type, and
// the type and message of the innermost one.
template <typename Body> Raised raisedBy(Body&& body) {
    try {
        body();
    } catch (const ql::mono::ManagedException& e) {
        return describe(e.object());
    }
    ADD_FAILURE() << "no managed exception was raised";
    return {};
}

} // namespace qltest::ui
