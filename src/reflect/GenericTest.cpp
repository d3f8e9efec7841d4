/*
 * Answers whether a type or method is a generic definition by running the runtime's own property
 * getters on it. A caller takes the current domain's entry through current(), which builds it on
 * first use by looking both properties up, and then asks it about objects of that domain. A
 * property that is not found leaves its getter null, and the test then answers false.
 */
#include "GenericTest.h"

#include "Reflection.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <mono/metadata/appdomain.h>

namespace ql {

// Entries are held by pointer, so the references given out by of() stay valid when the map grows.
// The lock also covers construction, so two threads asking first for the same domain get one
// entry.
struct GenericTestTable {
    std::mutex lock;
    std::unordered_map<MonoDomain*, std::unique_ptr<GenericTest>> tests;
    GenericTest& of(MonoDomain* domain) {
        std::lock_guard guard(lock);
        auto& slot = tests[domain];
        // If construction throws, the slot stays null and the next call tries again.
        if (!slot) slot.reset(new GenericTest());
        return *slot;
    }
};

namespace {

// Instance is 4 and Public is 16, together 20.
constexpr std::int32_t kInstancePublic = 20; // BindingFlags.Instance | BindingFlags.Public

// type.GetProperty(name, Instance | Public), and the MonoMethod behind its getter.
MonoObject* findProperty(MonoObject* type, const char16_t* name, MonoMethod** getter) {
    MonoObject* property = reflect::kTypeGetProperty.call(type, mono::str(name), kInstancePublic);
    if (!property) return nullptr;
    MonoObject* get = reflect::kPropertyGetGetMethod.call(property);
    if (!get) return nullptr;
    // RuntimeMethodHandle.Value is the runtime's method.
    MonoObject* handle = reflect::kMethodHandle.call(get);
    *getter = mono::unbox<MonoMethod*>(handle);
    return property;
}

// The getter found belongs to the base class, so the override for the object's actual class is
// resolved before the call. A null object answers false.
bool callGetter(MonoMethod* getter, MonoObject* self) {
    if (!getter || !self) return false;
    MonoMethod* target = mono_object_get_virtual_method(self, getter);
    return mono::unbox<MonoBoolean>(mono::invoke(target ? target : getter, self, nullptr)) != 0;
}

} // namespace

GenericTest::GenericTest() {
    MonoObject* type = reflect::frameworkType("mscorlib", "System", "Type");
    MonoObject* methodBase = reflect::frameworkType("mscorlib", "System.Reflection", "MethodBase");
    m_IsGenericTypeDefinitionInfo =
        mono::GcHandle(findProperty(type, u"IsGenericTypeDefinition", &m_typeGetter));
    m_IsGenericMethodDefinitionInfo =
        mono::GcHandle(findProperty(methodBase, u"IsGenericMethodDefinition", &m_methodGetter));
}

const GenericTest& GenericTest::current() {
    static auto* table = new GenericTestTable(); // lives as long as the process: domains call in until exit
    return table->of(mono_domain_get());
}

// True for an open definition such as List<>, false for a constructed type such as List<int>.
bool GenericTest::isGenericType(MonoObject* type) const {
    return callGetter(m_typeGetter, type);
}

bool GenericTest::isGenericMethod(MonoObject* method) const {
    return callGetter(m_methodGetter, method);
}

MonoObject* GenericTest::typeDefinitionInfo() const {
    return m_IsGenericTypeDefinitionInfo.target();
}

MonoObject* GenericTest::methodDefinitionInfo() const {
    return m_IsGenericMethodDefinitionInfo.target();
}

} // namespace ql
