/*
 * Calls the default domain's entry table as a host would and turns each answer into a Reply.
 * Objects travel as int32 ids: handleOf issues one for a managed object, show and isLive look
 * behind it without ending it, and release ends it. An id handed to a test therefore counts as
 * live until the test releases it, which is what HandleLeakCheck measures. The functions that make
 * handles from values need the caller inside the default domain; show, isLive and release enter it
 * themselves.
 */
#include "ObjectCalls.h"

#include "core/HandleTable.h"
#include "core/ObjectId.h"
#include "platform/Managed.h"

#include <gtest/gtest.h>
#include <mono/metadata/class.h>

namespace qltest {
namespace {

// Takes the class from a live instance, so the widget may be released only after its class has
// been read.
MonoClass* widgetClass() {
    InDefaultDomain scope;
    std::int32_t id = newWidget();
    MonoClass* klass = mono_object_get_class(ql::ObjectId(id).Target());
    release(id);
    return klass;
}

} // namespace

HostAssembly& runtimeFixture() {
    static HostAssembly assembly(u"RuntimeFixture", u16(fixturePath("RuntimeFixture.dll")));
    return assembly;
}

HostAssembly& corlib() {
    static HostAssembly assembly(u"mscorlib");
    return assembly;
}

Reply invokeMethod(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* method,
                   std::vector<Param>& params, HostAssembly& classAssembly) {
    std::vector<QLAssembly*> assemblies;
    std::vector<const char16_t*> types;
    std::vector<std::int32_t> flags, ids;
    // The entry wants each field of Param as an array of its own, so one index must mean the same
    // parameter in all four.
    for (const Param& p : params) {
        assemblies.push_back(p.assembly ? p.assembly->get() : nullptr);
        types.push_back(p.type);
        flags.push_back(p.flags);
        ids.push_back(p.id);
    }
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNInvokeMethod(
        kind, classAssembly.get(), type, target, method, static_cast<std::int32_t>(params.size()),
        assemblies.data(), types.data(), flags.data(), ids.data(), &error);
    // Ids are copied back whatever the code was: the returned handle ends up in params[0].id, and
    // an id the call replaced in its own slot.
    for (std::size_t i = 0; i < params.size(); ++i)
        params[i].id = ids[i];
    return replyOf(code, error);
}

Reply createInstance(const char16_t* type, std::vector<std::int32_t>& flags, std::vector<std::int32_t>& ids,
                     std::int32_t* instance, HostAssembly& classAssembly) {
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNCreateInstanceInDomain(
        0, classAssembly.get(), type, static_cast<std::int32_t>(ids.size()), flags.data(), ids.data(),
        instance, &error);
    return replyOf(code, error);
}

// The class is looked up in RuntimeFixture.dll; propertyAssembly says only where the property's
// type lives. The value goes by address because it carries an id in for a set and out for a get.
Reply invokeProperty(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* name,
                     std::int32_t& value, HostAssembly& propertyAssembly, const char16_t* propertyType,
                     bool get) {
    LStrHandle error = nullptr;
    const std::int32_t code =
        defaultTable().DNInvokeProperty(kind, runtimeFixture().get(), type, target, name, &value,
                                        propertyAssembly.get(), propertyType, get, &error);
    return replyOf(code, error);
}

Reply getSetField(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* name,
                  std::int32_t& value, bool get) {
    LStrHandle error = nullptr;
    const std::int32_t code =
        defaultTable().DNGetSetField(kind, runtimeFixture().get(), type, target, name, &value, get, &error);
    return replyOf(code, error);
}

std::int32_t handleOf(MonoObject* object) {
    return ql::ObjectId(object).ToNative();
}

std::int32_t intHandle(std::int32_t value) {
    return handleOf(ql::mono::boxInt32(value));
}

std::int32_t textHandle(const char16_t* value) {
    return handleOf(reinterpret_cast<MonoObject*>(ql::mono::str(value)));
}

std::int32_t newWidget() {
    std::vector<std::int32_t> none;
    std::int32_t id = 0;
    Reply r = createInstance(u"Runtime.Widget", none, none, &id);
    EXPECT_EQ(r.code, 0) << r.text;
    return id;
}

std::string show(std::int32_t id) {
    InDefaultDomain scope;
    MonoObject* target = ql::ObjectId(id).Target();
    if (!target) return "null";
    return u8(ql::mono::typeNameOf(target)) + ": " + u8(ql::mono::toStringOf(target).value_or(u"(null)"));
}

bool isLive(std::int32_t id) {
    InDefaultDomain scope;
    MonoObject* target = nullptr;
    return ql::HandleTable::instance().target(id, target) == ql::HandleTable::Status::Live;
}

void release(std::int32_t id) {
    InDefaultDomain scope;
    ql::ObjectId(id).Finalize();
}

std::int32_t staleId() {
    InDefaultDomain scope;
    std::int32_t id = intHandle(0);
    release(id);
    return id;
}

std::int32_t widgetStatic(const char* field) {
    // Resolved once, on the first call, which creates and releases a widget to do so.
    static MonoClass* klass = widgetClass();
    InDefaultDomain scope;
    MonoClassField* f = mono_class_get_field_from_name(klass, field);
    std::int32_t value = 0;
    // Static fields belong to a domain, so the vtable is taken for the current one, which the
    // scope above has made the default domain.
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), klass), f, &value);
    return value;
}

HandleLeakCheck::HandleLeakCheck() : m_handles(ql::HandleTable::instance().live()) {}

void HandleLeakCheck::expectNoLeaks(std::int64_t expected) const {
    LeakCheck::expectNoLeaks();
    // The match is exact: with 10 live handles at the start and expected 2, both 11 and 13 fail.
    EXPECT_EQ(ql::HandleTable::instance().live(), m_handles + expected) << "object handles";
}

} // namespace qltest
