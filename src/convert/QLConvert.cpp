/*
 * Routes one value between a host data slot and a .NET object by the type code its descriptor
 * reports. In both directions the code's HostType row is looked up and the slot's width checked
 * before a switch picks the leaf conversion, and the row decides whether a conversion is attempted
 * at all. Values read from the host pass through asEnumeration at the end, while values going to
 * the host land in a slot already set to its default. Measure data is split by kind into
 * timestamps and clusters. The handle overloads wrap the same dispatchers, and ReleaseCookies
 * empties the list that refnum writes fill.
 */
#include "QLConvert.h"

#include "HostTypeTable.h"
#include "SlotAccess.h"
#include "TypeDescriptorRef.h"

#include "core/DNError.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"

#include <mono/metadata/exception.h>
#include <mono/metadata/reflection.h>
#include <string>

namespace ql {
namespace {

using mono::Method;

// The three Type members are called just for the types plainlyNoEnumeration leaves undecided.
const Method kIsEnum{"mscorlib", "System", "Type", "get_IsEnum()"};
const Method kIsByRef{"mscorlib", "System", "Type", "get_IsByRef()"};
const Method kGetElementType{"mscorlib", "System", "Type", "GetElementType()"};
// This overload takes the number boxed, so one method serves integers of whatever width the switch
// produced.
const Method kEnumToObject{"mscorlib", "System", "Enum", "ToObject(System.Type,object)"};
const Method kTraceAssert{"System", "System.Diagnostics", "Trace", "Assert(bool,string)"};

bool flag(const Method& property, MonoObject* type) {
    return mono::unbox<MonoBoolean>(property.call(type)) != 0;
}

// Compares object identity, so a by-reference form of the class does not match.
bool isClass(MonoObject* type, MonoClass* klass) {
    return type == mono::typeObject(klass);
}

// mscorlib's classes are the same in every domain, so the lookup is made once.
MonoClass* decimalClass() {
    static MonoClass* const klass = mono::frameworkClass("mscorlib", "System", "Decimal");
    return klass;
}

// A failed trace assertion: reported through the domain's trace listeners, and the conversion goes on.
void reportNotConverted(std::int32_t code, const char16_t* direction) {
    kTraceAssert.call(nullptr, MonoBoolean{0}, mono::str(u"host type code " + decimalText(code) + direction));
}

// A row that promises a conversion the dispatcher below does not make: refused, rather than read as null.
[[noreturn]] void raiseMissingConversion(std::int32_t code, const char16_t* direction) {
    throw DNError(QL_ERR_CANNOT_CONVERT, u"host type code " + decimalText(code) +
                                             u" is listed as converted " + direction +
                                             u", but no conversion is made");
}

// Most requested types are run-time types that are neither enumerations nor by-reference: the runtime's own
// type data says so without the managed calls, which would otherwise be made for every element of an array.
bool plainlyNoEnumeration(MonoObject* type) {
    static MonoClass* const runtimeType = mono::frameworkClass("mscorlib", "System", "RuntimeType");
    // The cast below holds for the runtime's own type objects; another subclass of Type need not
    // carry a MonoType, so it goes to the managed calls.
    if (mono_object_get_class(type) != runtimeType) return false;
    MonoType* described = mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type));
    // False means undecided rather than "is an enumeration": a by-reference type also ends here,
    // and asEnumeration then looks at its element type.
    return !mono_type_is_byref(described) && !mono_class_is_enum(mono_class_from_mono_type(described));
}

// Turns a converted number into the enumeration the caller asked for, given directly or by
// reference. A slot holding the I32 value 3 arrives as a boxed Int32 and leaves as the enumeration
// value for 3. Null results and other types pass unchanged; a boxed double for an enumeration type
// makes Enum.ToObject raise ArgumentException.
MonoObject* asEnumeration(MonoObject* result, MonoObject* type) {
    if (!result || !type || plainlyNoEnumeration(type)) return result;
    if (flag(kIsEnum, type)) return kEnumToObject.call(nullptr, type, result);
    if (flag(kIsByRef, type)) {
        MonoObject* element = kGetElementType.call(type);
        if (element && flag(kIsEnum, element)) return kEnumToObject.call(nullptr, element, result);
    }
    return result;
}

} // namespace

bool QLConvert::CreatesCopy(MonoObject* type) {
    return reflect::conversionCreatesCopy(type);
}

// ToRefNum records a cookie here only while QLFreesCookies() is false; otherwise the host frees it
// and there is nothing to give back.
void QLConvert::ReleaseCookies() {
    for (std::uint32_t cookie : m_cookieList)
        host::DNReleaseCookie(cookie);
    m_cookieList.clear();
}

MonoObject* QLConvert::ConvertToObject(void* slot, IqlTypeDescriptor* td, MonoObject* type) {
    // Checked before the descriptor is touched, so a null slot raises the same exception whatever
    // td is.
    if (!slot) mono::raise(mono_get_exception_argument_null("slot"));
    const auto descriptor = TypeDescriptorRef::Borrow(td);
    const std::int32_t code = descriptor.GetTypeCode();
    const HostType& hostType = HostTypeTable::of(code);
    // The cases below load a fixed number of bytes each, for example eight for FLOAT64, so the
    // width has to be settled before the switch.
    CheckSlotWidth(descriptor, hostType);
    if (!hostType.toDotNet) {
        reportNotConverted(code, u" is not converted to a .NET value");
        return nullptr;
    }
    MonoObject* result = nullptr;
    switch (code) {
    case QL_TYPE_I8:
        result = FromIB(slot::load<std::int8_t>(slot));
        break;
    case QL_TYPE_I16:
        result = FromIW(slot::load<std::int16_t>(slot));
        break;
    case QL_TYPE_I32:
        result = FromIL(slot::load<std::int32_t>(slot));
        break;
    case QL_TYPE_I64:
        result = FromI64(slot::load<std::int64_t>(slot));
        break;
    case QL_TYPE_U8:
        result = FromUB(slot::load<std::uint8_t>(slot));
        break;
    case QL_TYPE_U16:
        // The host has one code for both meanings: 65 becomes the character 'A' when Char is
        // requested and the UInt16 65 otherwise.
        result = type && isClass(type, mono_get_char_class()) ? FromChar(slot::load<std::uint16_t>(slot))
                                                              : FromUW(slot::load<std::uint16_t>(slot));
        break;
    case QL_TYPE_U32:
        result = FromUL(slot::load<std::uint32_t>(slot));
        break;
    case QL_TYPE_U64:
        result = FromU64(slot::load<std::uint64_t>(slot));
        break;
    case QL_TYPE_FLOAT32:
        result = FromFS(slot::load<float>(slot));
        break;
    case QL_TYPE_FLOAT64:
        result = type && isClass(type, decimalClass()) ? FromFDDec(slot::load<double>(slot))
                                                       : FromFD(slot::load<double>(slot));
        break;
    case QL_TYPE_BOOLEAN:
        result = FromBoolCode(slot::load<std::uint8_t>(slot));
        break;
    case QL_TYPE_STRING:
        result = FromStringCode(slot::load<LStrHandle>(slot));
        break;
    case QL_TYPE_PATH:
        result = FromPathCode(slot::load<PathRef*>(slot));
        break;
    case QL_TYPE_SUBSTRING:
        result = FromSubStringCode(slot::load<const QLSubStringRec*>(slot));
        break;
    // An array slot holds a handle or view pointer, so its content is loaded and passed on. A
    // cluster or measure lies in the slot itself, so those cases pass the slot's address.
    case QL_TYPE_ARRAY:
    case QL_TYPE_ARRAY_RO:
        result = FromQLArrayType(slot::load<void*>(slot), td, type);
        break;
    case QL_TYPE_CLUSTER:
        result = FromQLClusterType(slot, td);
        break;
    case QL_TYPE_REFNUM:
        result = FromRefNum(td, slot::load<std::uint32_t>(slot));
        break;
    case QL_TYPE_MEASURE:
        result = measureToObject(slot, td);
        break;
    default:
        raiseMissingConversion(code, u"to .NET");
    }
    return asEnumeration(result, type);
}

// Reads measure data as a DateTime when it is a timestamp, otherwise as the cluster its descriptor
// names, at the same address. The size check runs first and also yields the kind.
MonoObject* QLConvert::measureToObject(void* slot, IqlTypeDescriptor* td) {
    if (CheckCompoundFits(slot, td, QL_TYPE_MEASURE) == QL_MEASURE_KIND_TIMESTAMP)
        return FromQLTimeType(slot);
    const auto measure = TypeDescriptorRef::Borrow(td).QueryInterface<IqlMeasureDataTypeDescriptor>(
        IID_IqlMeasureDataTypeDescriptor);
    const auto cluster = measure.GetClusterDescriptor(); // released before the measure descriptor
    return FromQLClusterType(slot, cluster.get());
}

// The null test stands in front of ConvertToObject, which would raise for a null slot instead of
// answering Zero.
ObjectId QLConvert::ConvertToDNType(void* slot, IqlTypeDescriptor* td, MonoObject* type) {
    if (!slot) return ObjectId::Zero;
    return ObjectId(ConvertToObject(slot, td, type));
}

// The order matters: type code, null slot, size checks, default, then the value. A failed size
// check leaves the slot as it was, whereas a refusal or failure after InitData leaves at least the
// default written.
void QLConvert::ConvertToQLType(MonoObject* value, void* slot, IqlTypeDescriptor* td) {
    const auto descriptor = TypeDescriptorRef::Borrow(td);
    const std::int32_t code = descriptor.GetTypeCode();
    if (!slot) return;
    const HostType& hostType = HostTypeTable::of(code);
    CheckSlotWidth(descriptor, hostType);
    // The kind is kept for measureToHost, so the descriptor is not asked twice; it is -1 for codes
    // other than measure data.
    const std::int32_t measureKind = CheckCompoundFits(slot, td, code);
    descriptor.InitData(slot);
    // Null is answered before the row's toHost is consulted, so even a code that refuses .NET
    // values accepts null and keeps its default.
    if (!value) return;
    switch (hostType.toHost) {
    case HostWrite::Written:
        break;
    case HostWrite::NotWritten:
        return reportNotConverted(code, u" is not written from a .NET value");
    case HostWrite::Refused:
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"host type code " + decimalText(code) + u" has no conversion from a .NET value");
    }
    switch (code) {
    case QL_TYPE_I8:
        ToIB(value, slot);
        break;
    case QL_TYPE_I16:
        ToIW(value, slot);
        break;
    case QL_TYPE_I32:
        ToIL(value, slot);
        break;
    case QL_TYPE_I64:
        ToI64(value, slot);
        break;
    case QL_TYPE_U8:
        ToUB(value, slot);
        break;
    case QL_TYPE_U16:
        ToUW(value, slot);
        break;
    case QL_TYPE_U32:
        ToUL(value, slot);
        break;
    case QL_TYPE_U64:
        ToU64(value, slot);
        break;
    case QL_TYPE_FLOAT32:
        ToFS(value, slot);
        break;
    case QL_TYPE_FLOAT64:
        ToFD(value, slot);
        break;
    case QL_TYPE_BOOLEAN:
        ToBoolCode(value, slot);
        break;
    case QL_TYPE_STRING:
        ToStringCode(value, slot);
        break;
    case QL_TYPE_PATH:
        ToPathCode(value, slot);
        break;
    case QL_TYPE_ARRAY:
        ToArrayCode(value, td, slot);
        break;
    case QL_TYPE_CLUSTER:
        ToClusterCode(value, td, slot);
        break;
    // ToQlVariant comes back into this method with the descriptor of the variant's content, so the
    // value is then dispatched a second time by its own type.
    case QL_TYPE_VARIANT:
        ToQlVariant(value, slot);
        break;
    case QL_TYPE_REFNUM:
        ToRefNum(value, td, slot);
        break;
    case QL_TYPE_MEASURE:
        measureToHost(value, slot, td, measureKind);
        break;
    default:
        raiseMissingConversion(code, u"from .NET");
    }
}

void QLConvert::measureToHost(MonoObject* value, void* slot, IqlTypeDescriptor* td,
                              std::int32_t measureKind) {
    if (measureKind == QL_MEASURE_KIND_TIMESTAMP) return ToQLTimeType(value, slot);
    const auto measure = TypeDescriptorRef::Borrow(td).QueryInterface<IqlMeasureDataTypeDescriptor>(
        IID_IqlMeasureDataTypeDescriptor);
    // Declared after the measure interface and therefore released before it.
    const auto cluster = measure.GetClusterDescriptor();
    ToClusterCode(value, cluster.get(), slot);
}

// A null handle is written as the default and leaves nothing to release. Otherwise the release
// runs exactly once, after the conversion, on either the failure or the success path.
void QLConvert::ConvertToQLType(ObjectId& handle, void* slot, IqlTypeDescriptor* td, std::int32_t freeFlag) {
    if (!slot) return;
    if (handle.IsNull()) {
        TypeDescriptorRef::Borrow(td).InitData(slot);
        return;
    }
    // The host gives the handle up with the free flag whatever happens to the conversion; the slot is
    // cleared first, so a release that fails cannot leave the host a dead id.
    const ObjectId converted = handle;
    auto releaseIfAsked = [&] {
        if (!freeFlag) return;
        handle = ObjectId::Zero;
        ObjectId(converted).Finalize();
    };
    try {
        // Target() is evaluated inside the try, so a failure to resolve the handle also reaches
        // the release below.
        ConvertToQLType(converted.Target(), slot, td);
    } catch (...) {
        try {
            releaseIfAsked();
        } catch (...) {
            // The conversion's failure is the one the host hears about.
        }
        // The inner handler has ended by now, so this rethrows the conversion's exception and not
        // one from the release.
        throw;
    }
    // Outside the try on purpose: after a successful conversion a failing release reaches the
    // caller, and it is not attempted again.
    releaseIfAsked();
}

} // namespace ql
