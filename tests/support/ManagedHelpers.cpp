/*
 * Starts the runtime on demand and builds managed exceptions for tests. Asking for the default
 * table comes first because that call initialises the library, and only then is the root domain
 * entered. newException allocates in the thread's current domain, so its caller must already be
 * inside one.
 */
#include "ManagedHelpers.h"

#include "LibraryFixture.h"

namespace qltest {

namespace {
MonoDomain* startedRoot() {
    defaultTable();
    return ql::mono::ManagedRuntime::rootDomain();
}
} // namespace

InDefaultDomain::InDefaultDomain() : m_scope(startedRoot()) {}

MonoObject* newException(const char* ns, const char* name, const std::u16string& message, MonoObject* inner) {
    MonoClass* klass = ql::mono::frameworkClass("mscorlib", ns, name);
    MonoObject* object = mono_object_new(mono_domain_get(), klass);
    // mono_object_new only allocates the object; the constructor invoked here sets its message and
    // inner exception.
    if (inner) {
        MonoMethod* ctor = ql::mono::findMethod(klass, ".ctor(string,System.Exception)");
        void* args[] = {ql::mono::str(message), inner};
        ql::mono::invoke(ctor, object, args);
    } else {
        MonoMethod* ctor = ql::mono::findMethod(klass, ".ctor(string)");
        void* args[] = {ql::mono::str(message)};
        ql::mono::invoke(ctor, object, args);
    }
    return object;
}

} // namespace qltest
