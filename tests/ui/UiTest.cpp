/*
 * Reaches the managed fixture assembly through Mono's embedding API: finds its classes, makes
 * instances, calls members and turns results into C++ values. Everything works in the calling
 * thread's current domain, so a test has to enter one first. A missing assembly, class or method
 * throws std::runtime_error, which keeps it apart from a managed exception that describe turns
 * into text. Returned objects are plain pointers, so a caller that needs one for longer puts it in
 * a GcHandle.
 */
#include "UiTest.h"

#include <mono/metadata/assembly.h>
#include <mono/metadata/mono-gc.h>
#include <stdexcept>

namespace qltest::ui {
namespace {

using ql::mono::Method;

const Method kGetMethod{"mscorlib", "System", "Type", "GetMethod(string)"};
const Method kGetProperty{"mscorlib", "System", "Type", "GetProperty(string)"};
const Method kMessage{"mscorlib", "System", "Exception", "get_Message()"};
const Method kInner{"mscorlib", "System", "Exception", "get_InnerException()"};
const Method kCurrentThread{"mscorlib", "System.Threading", "Thread", "get_CurrentThread()"};
const Method kManagedThreadId{"mscorlib", "System.Threading", "Thread", "get_ManagedThreadId()"};
const Method kWaitForPendingFinalizers{"mscorlib", "System", "GC", "WaitForPendingFinalizers()"};

MonoImage* fixtureImage() {
    MonoAssembly* assembly =
        mono_domain_assembly_open(mono_domain_get(), fixturePath("UiFixture.dll").c_str());
    if (!assembly) throw std::runtime_error("UiFixture.dll did not load");
    return mono_assembly_get_image(assembly);
}

} // namespace

MonoClass* fixtureClass(const char* name) {
    MonoClass* klass = mono_class_from_name(fixtureImage(), "UiFixture", name);
    if (!klass) throw std::runtime_error(std::string("no fixture class ") + name);
    return klass;
}

MonoObject* newFixture(const char* name) {
    MonoClass* klass = fixtureClass(name);
    MonoObject* object = mono_object_new(mono_domain_get(), klass);
    // mono_object_new only allocates zeroed memory and runs no constructor, so it is called here
    // by hand.
    ql::mono::invoke(ql::mono::findMethod(klass, ".ctor()"), object, nullptr);
    return object;
}

MonoObject* callFixture(MonoClass* klass, MonoObject* self, const char* method, void** args, int count) {
    // Matches by name and argument count only, so overloads with equal counts cannot be told
    // apart. Property getters are reached by their method name, such as get_OwnThreadId.
    MonoMethod* found = mono_class_get_method_from_name(klass, method, count);
    if (!found) throw std::runtime_error(std::string("no fixture method ") + method);
    return ql::mono::invoke(found, self, args);
}

std::int32_t intResult(MonoObject* boxed) {
    return ql::mono::unbox<std::int32_t>(boxed);
}

MonoObject* methodInfo(MonoClass* klass, const char16_t* name) {
    // Type.GetMethod finds public methods only and answers null for an unknown name, so a misspelt
    // name shows up only where the result is used.
    return kGetMethod.call(ql::mono::typeObject(klass), ql::mono::str(name));
}

MonoObject* propertyInfo(MonoClass* klass, const char16_t* name) {
    return kGetProperty.call(ql::mono::typeObject(klass), ql::mono::str(name));
}

std::int32_t currentThreadId() {
    return intResult(kManagedThreadId.call(kCurrentThread.call(nullptr)));
}

bool collectLastInvoker() {
    MonoClass* invoker = fixtureClass("ThreadInvoker");
    // One collection may not be enough, as an object with a finalizer is freed only after that has
    // run. Each round therefore collects, waits for the finalizers and then asks the fixture,
    // giving up after 20.
    for (int i = 0; i < 20; ++i) {
        mono_gc_collect(mono_gc_max_generation());
        kWaitForPendingFinalizers.call(nullptr);
        if (ql::mono::unbox<MonoBoolean>(callFixture(invoker, nullptr, "LastCollected"))) return true;
    }
    return false;
}

Raised describe(MonoObject* exception) {
    auto messageOf = [](MonoObject* e) {
        return u8(ql::mono::toU16(reinterpret_cast<MonoString*>(kMessage.call(e))));
    };
    Raised r;
    r.type = u8(ql::mono::typeNameOf(exception));
    r.message = messageOf(exception);
    // Stays empty when there is no inner exception.
    if (MonoObject* inner = kInner.call(exception)) r.innerType = u8(ql::mono::typeNameOf(inner));
    // Starts at the exception itself, so without an inner one the innermost fields repeat its own
    // type and message. For A wrapping B wrapping C, type is A, innerType B and innermostType C.
    MonoObject* innermost = exception;
    while (MonoObject* next = kInner.call(innermost))
        innermost = next;
    r.innermostType = u8(ql::mono::typeNameOf(innermost));
    r.innermostMessage = messageOf(innermost);
    return r;
}

} // namespace qltest::ui
