#pragma once
// The converter between host data, described by host type descriptors, and .NET values. The dispatchers
// route a value by its host type code; the leaf conversions are static and keep no state. One converter per
// domain (owned by its DNRuntime), and a fresh one per event callback.
#include "quorlan110.h"
#include "runtime/ObjectId.h"

#include <cstdint>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class QLConvert {
  public:
    explicit QLConvert(std::int32_t appDomain) : m_appDomain(appDomain) {}

    // True when converting host data to `type` (a System.Type) yields an independent copy: primitives,
    // Decimal, DateTime, String, arrays and enumerations. Raises ArgumentNullException "type" for null.
    static bool CreatesCopy(MonoObject* type);

    std::int32_t AppDomainId() const { return m_appDomain; }
    bool QLFreesCookies() const { return m_qlFreesCookies; }
    void QLFreesCookies(bool value) { m_qlFreesCookies = value; }
    // Hands every recorded cookie back to the host, first to last, and empties the list.
    void ReleaseCookies();

    // The .NET value of the host data in `slot` (not null) described by `td`; `type` (a System.Type, or
    // null) steers Char, Decimal and enumerations. Codes without a conversion give null after a failed
    // trace assertion.
    MonoObject* ConvertToObject(void* slot, IqlTypeDescriptor* td, MonoObject* type);
    // As ConvertToObject, in a new handle; Zero for a null slot (the descriptor is not called) or value.
    ObjectId ConvertToDNType(void* slot, IqlTypeDescriptor* td, MonoObject* type);
    // Writes `value` (null: the descriptor's default) into the slot; a null slot is left alone after the
    // type code is asked. An unknown code raises DNError 1173.
    void ConvertToQLType(MonoObject* value, void* slot, IqlTypeDescriptor* td);
    // Writes the handle's target (or the default for 0). With freeFlag non-zero the handle is released and
    // set to Zero afterwards, also when the conversion failed.
    void ConvertToQLType(ObjectId& handle, void* slot, IqlTypeDescriptor* td, std::int32_t freeFlag);

    // ---- Scalars, strings, paths: host to .NET ----------------------------------------------------------
    static MonoObject* FromIB(std::int8_t value);
    static MonoObject* FromIW(std::int16_t value);
    static MonoObject* FromIL(std::int32_t value);
    static MonoObject* FromI64(std::int64_t value);
    static MonoObject* FromUB(std::uint8_t value);
    static MonoObject* FromUW(std::uint16_t value);
    static MonoObject* FromChar(std::uint16_t value);
    static MonoObject* FromUL(std::uint32_t value);
    static MonoObject* FromU64(std::uint64_t value);
    static MonoObject* FromFS(float value);
    static MonoObject* FromFD(double value);
    // The runtime's double-to-decimal construction: 15 significant digits; NaN, infinities and values
    // beyond the decimal range raise OverflowException.
    static MonoObject* FromFDDec(double value);
    static MonoObject* FromBoolCode(std::uint8_t value);
    // A null handle is ""; a negative count raises ArgumentOutOfRangeException.
    static MonoObject* FromStringCode(LStrHandle handle);
    static MonoObject* FromSubStringCode(const QLSubStringRec* record);
    // Null or not a path: "".
    static MonoObject* FromPathCode(PathRef* path);

    // ---- .NET to host: `value` is never null; the runtime's Convert handles other types -------------------
    static void ToIB(MonoObject* value, void* slot);
    static void ToIW(MonoObject* value, void* slot);
    static void ToIL(MonoObject* value, void* slot);
    static void ToI64(MonoObject* value, void* slot);
    static void ToUB(MonoObject* value, void* slot);
    static void ToUW(MonoObject* value, void* slot);
    static void ToUL(MonoObject* value, void* slot);
    static void ToU64(MonoObject* value, void* slot);
    static void ToFS(MonoObject* value, void* slot);
    static void ToFD(MonoObject* value, void* slot);
    static void ToBoolCode(MonoObject* value, void* slot);
    // Replaces the slot's handle with a new one; when the host cannot allocate it the slot is left null
    // (the old handle released) and no error is raised.
    static void ToStringCode(MonoObject* value, void* slot);
    static void ToPathCode(MonoObject* value, void* slot);

    // ---- Timestamps --------------------------------------------------------------------------------------
    // The ATime128 at `address` as a local DateTime.
    static MonoObject* FromQLTimeType(const void* address);
    // Convert.ToDateTime(value), written as an ATime128 at `address`.
    static void ToQLTimeType(MonoObject* value, void* address);

  private:
    MonoObject* measureToObject(void* slot, IqlTypeDescriptor* td);
    void measureToHost(MonoObject* value, void* slot, IqlTypeDescriptor* td);

    std::int32_t m_appDomain;
    bool m_qlFreesCookies = true;
    std::vector<std::uint32_t> m_cookieList;
};

} // namespace ql
