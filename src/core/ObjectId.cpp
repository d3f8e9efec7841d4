/*
 * Turns managed objects into handle table ids for the host and back, and reports bad ids as
 * managed exceptions. A value is made from an object, resolved by Target() and ended by
 * Finalize(); both send a status other than Live, or a value too wide for 32 bits, to
 * raiseHandleError. ToString, Equals and GetHashCode build on the stored value or on Target(), and
 * may run managed code.
 */
#include "ObjectId.h"

#include "HandleTable.h"
#include "platform/Managed.h"
#include "platform/Utf.h"

#include <cstdio>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

using mono::Method;

const Method kGetCurrentThreadId{"mscorlib", "System", "AppDomain", "GetCurrentThreadId()"};
const Method kExceptionCtor{"mscorlib", "System", "Exception", ".ctor(string,System.Exception)"};
const Method kInvalidOperationCtor{"mscorlib", "System", "InvalidOperationException", ".ctor(string)"};
const Method kIntPtrHashCode{"mscorlib", "System", "IntPtr", "GetHashCode()"};
const Method kInt64ToString{"mscorlib", "System", "Int64", "ToString(string)"};

// Int32.ToString("X"): upper-case hexadecimal of the two's complement, no leading zeros.
std::u16string hex(std::int32_t value) {
    // The cast shows negative ids as two's complement: -1 gives FFFFFFFF, eight digits and a
    // terminator, the longest text that occurs.
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return fromUtf8(text);
}

std::u16string whereText() {
    const char* friendly = mono_domain_get_friendly_name(mono_domain_get());
    const auto thread = mono::unbox<std::int32_t>(kGetCurrentThreadId.call(nullptr));
    return u" in domain [" + fromUtf8(friendly ? friendly : "") + u"] and thread " + decimalText(thread);
}

// Memory only: no constructor has run, so the caller must call `ctor` on the result before using
// it.
MonoObject* newObject(const Method& ctor) {
    MonoObject* object = mono_object_new(mono_domain_get(), ctor.owner());
    return object;
}

// Raises a System.Exception whose inner InvalidOperationException gives the reason. Live arrives
// here when only the truncated value is a live id, and gets the "not allocated" text.
[[noreturn]] void raiseHandleError(const char16_t* piece, std::int32_t value, HandleTable::Status status) {
    const char16_t* reason = status == HandleTable::Status::OtherDomain
                                 ? u"The handle belongs to another application domain."
                                 : u"The handle is not allocated.";
    MonoObject* inner = newObject(kInvalidOperationCtor);
    kInvalidOperationCtor.call(inner, mono::str(reason));
    MonoObject* outer = newObject(kExceptionCtor);
    kExceptionCtor.call(outer, mono::str(piece + hex(value) + u" " + whereText()), inner);
    mono::raise(reinterpret_cast<MonoException*>(outer));
}

} // namespace

const ObjectId ObjectId::Zero{};

ObjectId::ObjectId(MonoObject* obj) : m_ref(obj ? HandleTable::instance().allocate(obj) : 0) {}

MonoObject* ObjectId::Target() const {
    if (m_ref == 0) return nullptr;
    MonoObject* target = nullptr;
    const auto status = HandleTable::instance().target(ToNative(), target);
    // Only a value that fits the host form can be one of ours.
    if (status != HandleTable::Status::Live || m_ref != ToNative())
        raiseHandleError(u"TARGET handle: 0x", ToNative(), status);
    return target;
}

void ObjectId::Finalize() {
    if (m_ref == 0) return;
    // The width is tested before the release: 0x100000005 truncates to 5, and releasing that would
    // end another holder's handle. m_ref stays set, so a second Finalize() raises.
    const auto status =
        m_ref == ToNative() ? HandleTable::instance().release(ToNative()) : HandleTable::Status::NotLive;
    if (status != HandleTable::Status::Live) raiseHandleError(u"DISPOSE handle: 0x", ToNative(), status);
}

std::u16string ObjectId::ToString() const {
    if (m_ref == 0) return u"NULL ObjectId";
    MonoObject* target = nullptr;
    std::u16string hash = u"0";
    std::u16string text = u"<null>";
    try {
        target = Target();
        if (target) {
            hash = hex(mono::hashCodeOf(target));
            text = mono::toStringOf(target).value_or(u"");
        }
    } catch (...) {
        // The text is diagnostic; a target that cannot be read or described shows as null.
        hash = u"0";
        // The hash may already be set when the text fails, so both are reset together.
        text = u"<null>";
    }
    return u"ObjectId handle: 0x" + hex(ToNative()) + u" for obj 0x" + hash + u"[" + text + u"]" +
           whereText();
}

std::u16string ObjectId::ToString(std::u16string_view format) const {
    // Int64 reads eight bytes at the address, so the value is widened with its sign: id -1 in
    // format "X" gives sixteen F's, where hex() gives eight.
    std::int64_t value = m_ref;
    void* args[] = {mono::str(format)};
    // An instance method of a value type takes the value's address as its receiver.
    return mono::toU16(reinterpret_cast<MonoString*>(mono::invoke(kInt64ToString.get(), &value, args)));
}

bool ObjectId::Equals(MonoObject* o) const {
    // Tested before the zero case, so that a zero handle equals a boxed IntPtr of 0.
    if (o && mono_object_get_class(o) == mono_get_intptr_class())
        return mono::unbox<std::intptr_t>(o) == m_ref;
    if (m_ref == 0) return o == nullptr;
    if (!o) return false;
    return mono::objectEquals(Target(), o);
}

std::int32_t ObjectId::GetHashCode() const {
    // Hashes the id, not the object, in step with Equals(const ObjectId&): two handles to one
    // object are unequal and may hash differently.
    std::intptr_t value = m_ref;
    return mono::unbox<std::int32_t>(mono::invoke(kIntPtrHashCode.get(), &value, nullptr));
}

} // namespace ql
