// The leaf conversions: numbers, Booleans, host strings, sub-strings and paths, both ways. Conversions of
// other value types go through the runtime's Convert, so range checks, rounding (halves to even) and
// culture are the runtime's.
#include "PlainBox.h"
#include "QLConvert.h"

#include "SlotAccess.h"

#include "core/DNError.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mono/metadata/exception.h>
#include <string_view>

namespace ql {
namespace {

using mono::Method;

const Method kToSByte{"mscorlib", "System", "Convert", "ToSByte(object)"};
const Method kToInt16{"mscorlib", "System", "Convert", "ToInt16(object)"};
const Method kToInt32{"mscorlib", "System", "Convert", "ToInt32(object)"};
const Method kToInt64{"mscorlib", "System", "Convert", "ToInt64(object)"};
const Method kToByte{"mscorlib", "System", "Convert", "ToByte(object)"};
const Method kToUInt16{"mscorlib", "System", "Convert", "ToUInt16(object)"};
const Method kToUInt32{"mscorlib", "System", "Convert", "ToUInt32(object)"};
const Method kToUInt64{"mscorlib", "System", "Convert", "ToUInt64(object)"};
const Method kToSingle{"mscorlib", "System", "Convert", "ToSingle(object)"};
const Method kToDouble{"mscorlib", "System", "Convert", "ToDouble(object)"};
const Method kToString{"mscorlib", "System", "Convert", "ToString(object)"};
const Method kDoubleToDecimal{"mscorlib", "System", "Convert", "ToDecimal(double)"};
const Method kDecimalToDouble{"mscorlib", "System", "Decimal", "ToDouble(System.Decimal)"};

MonoClass* classOf(MonoObject* value) {
    return mono_object_get_class(value);
}

// mscorlib's classes are the same in every domain, so the lookup is made once.
MonoClass* decimalClass() {
    static MonoClass* const klass = mono::frameworkClass("mscorlib", "System", "Decimal");
    return klass;
}

// The value itself when it already has the slot's type, else the runtime's general conversion.
template <typename T> void write(MonoObject* value, void* slot, MonoClass* direct, const Method& convert) {
    T result{};
    if (classOf(value) == direct)
        std::memcpy(&result, PlainBox::payloadOf(value), sizeof result);
    else
        result = mono::unbox<T>(convert.call(nullptr, value));
    slot::store(slot, result);
}

MonoObject* text(std::string_view bytes) {
    return reinterpret_cast<MonoObject*>(mono::str(fromUtf8(bytes)));
}

// The value's text for a string or path; a value without one cannot be written.
std::u16string textOf(MonoObject* value, const char16_t* what) {
    auto* string = classOf(value) == mono_get_string_class()
                       ? reinterpret_cast<MonoString*>(value)
                       : reinterpret_cast<MonoString*>(kToString.call(nullptr, value));
    if (!string)
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      std::u16string(u"the value has no text form to write as a host ") + what);
    return mono::toU16(string);
}

struct AnsiFree {
    void operator()(char* text) const noexcept { DNObjUtils::FreeAnsiString(text); }
};
using AnsiString = std::unique_ptr<char, AnsiFree>;

// A handle the library obtained from the host and must give back on every path.
struct HandleDispose {
    void operator()(std::uint8_t** handle) const noexcept { host::DSDisposeHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::uint8_t*, HandleDispose>;

} // namespace

MonoObject* QLConvert::FromIB(std::int8_t value) {
    return PlainBox::of(mono_get_sbyte_class(), value);
}
MonoObject* QLConvert::FromIW(std::int16_t value) {
    return PlainBox::of(mono_get_int16_class(), value);
}
MonoObject* QLConvert::FromIL(std::int32_t value) {
    return PlainBox::of(mono_get_int32_class(), value);
}
MonoObject* QLConvert::FromI64(std::int64_t value) {
    return PlainBox::of(mono_get_int64_class(), value);
}
MonoObject* QLConvert::FromUB(std::uint8_t value) {
    return PlainBox::of(mono_get_byte_class(), value);
}
MonoObject* QLConvert::FromUW(std::uint16_t value) {
    return PlainBox::of(mono_get_uint16_class(), value);
}
MonoObject* QLConvert::FromChar(std::uint16_t value) {
    return PlainBox::of(mono_get_char_class(), value);
}
MonoObject* QLConvert::FromUL(std::uint32_t value) {
    return PlainBox::of(mono_get_uint32_class(), value);
}
MonoObject* QLConvert::FromU64(std::uint64_t value) {
    return PlainBox::of(mono_get_uint64_class(), value);
}
MonoObject* QLConvert::FromFS(float value) {
    return PlainBox::of(mono_get_single_class(), value);
}
MonoObject* QLConvert::FromFD(double value) {
    return PlainBox::of(mono_get_double_class(), value);
}
MonoObject* QLConvert::FromFDDec(double value) {
    return kDoubleToDecimal.call(nullptr, value);
}
MonoObject* QLConvert::FromBoolCode(std::uint8_t value) {
    return mono::boxBool(value == 1);
}

MonoObject* QLConvert::FromStringCode(LStrHandle handle) {
    if (!handle) return text({});
    const LStr* block = *handle;
    if (!block) mono::raise(mono_get_exception_argument_null("handle"));
    if (block->cnt < 0) mono::raise(mono_get_exception_argument_out_of_range("length"));
    return text(
        std::string_view(reinterpret_cast<const char*>(block->str), static_cast<std::size_t>(block->cnt)));
}

MonoObject* QLConvert::FromSubStringCode(const QLSubStringRec* record) {
    if (!record) return text({});
    const QLSubStringRec rec = slot::load<QLSubStringRec>(record);
    if (rec.length < 0) mono::raise(mono_get_exception_argument_out_of_range("length"));
    if (rec.length > 0 && !rec.text) mono::raise(mono_get_exception_argument_null("text"));
    return text(
        std::string_view(reinterpret_cast<const char*>(rec.text), static_cast<std::size_t>(rec.length)));
}

MonoObject* QLConvert::FromPathCode(PathRef* path) {
    if (!path || host::FIsAPath(path) == 0) return text({});
    OwnedHandle bytes(host::PathToCString(path));
    // A valid path without its text means the host ran out of memory; "" would pass for a different path.
    if (!bytes || !*bytes) mono::raise(mono_get_exception_out_of_memory());
    return text(reinterpret_cast<const char*>(*bytes));
}

void QLConvert::ToIB(MonoObject* value, void* slot) {
    write<std::int8_t>(value, slot, mono_get_sbyte_class(), kToSByte);
}
void QLConvert::ToIW(MonoObject* value, void* slot) {
    write<std::int16_t>(value, slot, mono_get_int16_class(), kToInt16);
}
void QLConvert::ToIL(MonoObject* value, void* slot) {
    write<std::int32_t>(value, slot, mono_get_int32_class(), kToInt32);
}
void QLConvert::ToI64(MonoObject* value, void* slot) {
    write<std::int64_t>(value, slot, mono_get_int64_class(), kToInt64);
}
void QLConvert::ToUB(MonoObject* value, void* slot) {
    write<std::uint8_t>(value, slot, mono_get_byte_class(), kToByte);
}
void QLConvert::ToUL(MonoObject* value, void* slot) {
    write<std::uint32_t>(value, slot, mono_get_uint32_class(), kToUInt32);
}
void QLConvert::ToU64(MonoObject* value, void* slot) {
    write<std::uint64_t>(value, slot, mono_get_uint64_class(), kToUInt64);
}
void QLConvert::ToFS(MonoObject* value, void* slot) {
    write<float>(value, slot, mono_get_single_class(), kToSingle);
}

void QLConvert::ToUW(MonoObject* value, void* slot) {
    if (classOf(value) == mono_get_char_class()) return slot::store(slot, mono::unbox<std::uint16_t>(value));
    write<std::uint16_t>(value, slot, mono_get_uint16_class(), kToUInt16);
}

void QLConvert::ToFD(MonoObject* value, void* slot) {
    if (classOf(value) == decimalClass())
        return slot::store(slot,
                           mono::unbox<double>(kDecimalToDouble.call(nullptr, mono_object_unbox(value))));
    write<double>(value, slot, mono_get_double_class(), kToDouble);
}

void QLConvert::ToBoolCode(MonoObject* value, void* slot) {
    std::uint8_t byte = 0;
    if (classOf(value) == mono_get_boolean_class())
        byte = mono::unbox<MonoBoolean>(value) ? 1 : 0;
    else
        byte = mono::unbox<std::uint16_t>(kToUInt16.call(nullptr, value)) != 0 ? 1 : 0;
    slot::store(slot, byte);
}

void QLConvert::ToStringCode(MonoObject* value, void* slot) {
    const AnsiString bytes(DNObjUtils::ToAnsiString(textOf(value, u"string")));
    // Text after an embedded NUL is dropped, as the host's C strings would.
    const std::size_t n = std::strlen(bytes.get());
    auto previous = slot::load<LStrHandle>(slot);
    UHandle fresh = host::DSNewHandle(static_cast<std::uint32_t>(n + sizeof(std::int32_t)));
    // Out of host memory is a failure, not an empty string: the slot keeps the handle it had.
    if (!fresh) mono::raise(mono_get_exception_out_of_memory());
    if (previous) host::DSDisposeHandle(reinterpret_cast<UHandle>(previous));
    auto* block = reinterpret_cast<LStr*>(*fresh);
    block->cnt = static_cast<std::int32_t>(n);
    host::MoveBlock(bytes.get(), block->str, static_cast<std::uint32_t>(n));
    slot::store(slot, reinterpret_cast<LStrHandle>(fresh));
}

void QLConvert::ToPathCode(MonoObject* value, void* slot) {
    const std::u16string pathText = textOf(value, u"path");
    // A path the slot holds is the slot's: it is destroyed before its replacement is stored, also when the
    // replacement is the empty path.
    PathRef* previous = slot::load<PathRef*>(slot);
    if (previous && host::FIsAPath(previous)) host::FDestroyPath(&previous);
    slot::store<PathRef*>(slot, nullptr);
    if (pathText.empty()) return slot::store(slot, host::FEmptyPath(nullptr));
    const AnsiString bytes(DNObjUtils::ToAnsiString(pathText));
    PathRef* made = nullptr;
    // A text the host refuses as a path leaves the slot empty, without an error.
    if (host::FTextToPath(reinterpret_cast<const std::uint8_t*>(bytes.get()),
                          static_cast<std::int32_t>(std::strlen(bytes.get())), &made) == 0)
        slot::store(slot, made);
}

} // namespace ql
