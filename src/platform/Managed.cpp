/*
 * Wraps the runtime's embedding calls so that a managed exception reaches C++ callers as a throw.
 * A Method call goes through four steps: get() finds and caches the declared method, resolve()
 * swaps in the receiver's override, receiverOf() adjusts the receiver to that override, and
 * invoke() runs it. The text and value helpers build on the same path or create their objects in
 * the current domain.
 */
#include "Managed.h"

#include <mono/metadata/assembly.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/exception.h>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ql::mono {

MonoObject* invoke(MonoMethod* method, void* self, void** args) {
    // Given this slot, the runtime stores a managed exception in it instead of unwinding through
    // native frames; the result counts only when the slot stays null.
    MonoObject* exception = nullptr;
    MonoObject* result = mono_runtime_invoke(method, self, args, &exception);
    if (exception) throw ManagedException(exception);
    return result;
}

MonoImage* frameworkImage(const char* assembly) {
    if (std::string_view(assembly) == "mscorlib") return mono_get_corlib();
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoAssembly* loaded = mono_assembly_load_with_partial_name(assembly, &status);
    if (!loaded)
        raise(mono_get_exception_file_not_found2(nullptr, mono_string_new(mono_domain_get(), assembly)));
    return mono_assembly_get_image(loaded);
}

MonoClass* frameworkClass(const char* assembly, const char* ns, const char* name) {
    MonoClass* klass = mono_class_from_name(frameworkImage(assembly), ns, name);
    if (!klass) raise(mono_get_exception_type_load(mono_string_new(mono_domain_get(), name), nullptr));
    return klass;
}

MonoMethod* findMethod(MonoClass* klass, const char* signature) {
    std::string_view sig(signature);
    MonoMethod* method = nullptr;
    if (sig.find('(') == std::string_view::npos) {
        // -1 accepts any parameter count, so choosing between overloads needs the form with
        // parentheses.
        method = mono_class_get_method_from_name(klass, signature, -1);
    } else {
        // For System.Object and "Equals(object)" this builds "System.Object:Equals(object)"; the
        // true below says that the namespace is part of the text.
        std::string desc =
            std::string(mono_class_get_namespace(klass)) + "." + mono_class_get_name(klass) + ":" + signature;
        MonoMethodDesc* parsed = mono_method_desc_new(desc.c_str(), true);
        if (parsed) {
            method = mono_method_desc_search_in_class(parsed, klass);
            mono_method_desc_free(parsed);
        }
    }
    if (!method) raise(mono_get_exception_missing_method(mono_class_get_name(klass), signature));
    return method;
}

MonoMethod* Method::get() const {
    // No lock: threads racing on first use look up the same method and store the same pointer.
    // When the lookup raises, nothing is stored and the next call tries again.
    MonoMethod* method = m_method.load(std::memory_order_acquire);
    if (!method) {
        method = findMethod(frameworkClass(m_assembly, m_ns, m_cls), m_signature);
        m_method.store(method, std::memory_order_release);
    }
    return method;
}

MonoClass* Method::owner() const {
    return mono_method_get_class(get());
}

MonoMethod* Method::resolve(void* self) const {
    MonoMethod* method = get();
    // Static calls pass a null receiver and keep the declared method. For a boxed Int32,
    // Object.ToString() becomes Int32's own override.
    if (self && (mono_method_get_flags(method, nullptr) & 0x0040 /* virtual */))
        return mono_object_get_virtual_method(static_cast<MonoObject*>(self), method);
    return method;
}

void* Method::receiverOf(MonoMethod* method, void* self) {
    // Must be given the resolved method, not the declared one. Int32's override belongs to a value
    // type and gets the address inside the box; a struct without an override resolves to
    // ValueType's method, and as ValueType is itself a reference class, the box is passed
    // unchanged.
    if (self && mono_class_is_valuetype(mono_method_get_class(method)))
        return mono_object_unbox(static_cast<MonoObject*>(self));
    return self;
}

MonoString* str(std::u16string_view text) {
    // The length is in UTF-16 units, not bytes, and is passed along, so the view needs no
    // terminating zero.
    return mono_string_new_utf16(mono_domain_get(), reinterpret_cast<const mono_unichar2*>(text.data()),
                                 static_cast<int32_t>(text.size()));
}

MonoString* strOrNull(const std::optional<std::u16string>& text) {
    return text ? str(*text) : nullptr;
}

std::u16string toU16(MonoString* text) {
    if (!text) return {};
    // Copied out because the characters lie inside the managed string; the explicit length keeps
    // embedded zeros.
    return std::u16string(reinterpret_cast<const char16_t*>(mono_string_chars(text)),
                          static_cast<std::size_t>(mono_string_length(text)));
}

std::optional<std::u16string> toOptU16(MonoString* text) {
    // Tested here because toU16 turns null into an empty text, which would hide the difference.
    if (!text) return std::nullopt;
    return toU16(text);
}

std::optional<std::u16string> toStringOf(MonoObject* object) {
    static const Method kToString{"mscorlib", "System", "Object", "ToString()"};
    if (!object) return std::nullopt;
    return toOptU16(reinterpret_cast<MonoString*>(kToString.call(object)));
}

std::int32_t hashCodeOf(MonoObject* object) {
    static const Method kGetHashCode{"mscorlib", "System", "Object", "GetHashCode()"};
    return unbox<std::int32_t>(kGetHashCode.call(object));
}

bool objectEquals(MonoObject* object, MonoObject* other) {
    static const Method kEquals{"mscorlib", "System", "Object", "Equals(object)"};
    // The result comes back as a boxed Boolean, read at the runtime's own width for it.
    return unbox<MonoBoolean>(kEquals.call(object, other)) != 0;
}

MonoObject* boxInt32(std::int32_t value) {
    // Boxing copies the value, so the address of a local is enough.
    return mono_value_box(mono_domain_get(), mono_get_int32_class(), &value);
}

MonoObject* boxBool(bool value) {
    mono_bool flag = value;
    return mono_value_box(mono_domain_get(), mono_get_boolean_class(), &flag);
}

MonoArray* objectArray(std::size_t length) {
    return mono_array_new(mono_domain_get(), mono_get_object_class(), length);
}

MonoArray* objectArray(std::initializer_list<MonoObject*> items) {
    MonoArray* array = objectArray(items.size());
    std::size_t index = 0;
    // The setref macro stores through the collector's write barrier, which a plain store of the
    // pointer would bypass.
    for (MonoObject* item : items)
        mono_array_setref(array, index++, item);
    return array;
}

MonoObject* typeObject(MonoClass* klass) {
    return reinterpret_cast<MonoObject*>(mono_type_get_object(mono_domain_get(), mono_class_get_type(klass)));
}

MonoClass* classOf(MonoObject* type) {
    return mono_class_from_mono_type(
        mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type)));
}

std::u16string typeNameOf(MonoObject* object) {
    // The object must not be null, as its class is read directly. A string gives "System.String";
    // a ToString() that returns null gives an empty text.
    MonoObject* type = typeObject(mono_object_get_class(object));
    return toStringOf(type).value_or(u"");
}

} // namespace ql::mono
