#pragma once
// The converter between host data, described by host type descriptors, and .NET values. The dispatchers
// route a value by its host type code; the leaf conversions are static and keep no state. One converter per
// domain (owned by its DNRuntime), and a fresh one per event callback.
#include "CookieList.h"
#include "core/ObjectId.h"
#include "quorlan110.h"

#include <cstdint>

#include <mono/metadata/object.h>

namespace ql {

struct ArrayBounds;
class HostArrayWalk;

class QLConvert {
  public:
    explicit QLConvert(std::int32_t appDomain) : m_appDomain(appDomain) {}

    // True when converting host data to `type` yields an independent copy (reflect::conversionCreatesCopy).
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
    // Replaces the slot's handle with a new one; when the host cannot allocate it, OutOfMemoryException is
    // raised and the slot keeps its handle.
    static void ToStringCode(MonoObject* value, void* slot);
    static void ToPathCode(MonoObject* value, void* slot);

    // ---- Timestamps --------------------------------------------------------------------------------------
    // The ATime128 at `address` as a local DateTime.
    static MonoObject* FromQLTimeType(const void* address);
    // Convert.ToDateTime(value), written as an ATime128 at `address`.
    static void ToQLTimeType(MonoObject* value, void* address);

    // ---- Arrays and clusters -----------------------------------------------------------------------------
    // The .NET array of a host array; slotValue is the slot's handle (or view record pointer) and may be
    // null. arrayType (a System.Type, or null) gives the element type; without it the first element's
    // run-time type does, and Object when there is none.
    MonoObject* FromQLArrayType(void* slotValue, IqlTypeDescriptor* td, MonoObject* arrayType);
    // Writes a .NET array (of the host's rank) into the array handle in the slot, resizing the handle there
    // or allocating one. Views are never written.
    void ToArrayCode(MonoObject* value, IqlTypeDescriptor* td, void* slot);
    // The Object array of a cluster's elements, by position.
    MonoObject* FromQLClusterType(void* data, IqlTypeDescriptor* td);
    // Writes a one-dimensional .NET array with one entry per element into the cluster at data.
    void ToClusterCode(MonoObject* value, IqlTypeDescriptor* td, void* data);

    // ---- Refnums, variants and cookies ------------------------------------------------------------------
    // The object behind a refnum value: a .NET refnum's object (null for 0 or a cookie the host does not
    // know), a boxed UInt32 for other kinds.
    static MonoObject* FromRefNum(IqlTypeDescriptor* td, std::uint32_t value);
    // A new handle and cookie for `value` into the refnum slot (0 for null and for kinds other than .NET);
    // the cookie is recorded for ReleaseCookies unless the host frees it. A cookie the host refuses raises
    // DNError with the host's code, the handle made for it released.
    void ToRefNum(MonoObject* value, IqlTypeDescriptor* td, void* slot);
    // Prepares the host variant in the slot for the value's run-time type (not null) and writes the value
    // into its content. A type the host cannot hold raises DNError with the host's code.
    void ToQlVariant(MonoObject* value, void* slot);

    // ---- Releasing host data -----------------------------------------------------------------------------
    // Releases what the data slot owns, by the descriptor's type code; the slot must not be used afterwards.
    // A null descriptor, or a null slot of a code that owns something, raises ArgumentNullException
    // "ReleaseQLData".
    void ReleaseQlData(void* slot, IqlTypeDescriptor* td);

  private:
    friend class HostArrayWalk;

    // Advances indices by one element within bounds, carrying from curDim towards dimension 0 (or, with
    // fromLeftMost, towards numDims - 1); at the very last element nothing changes.
    static void IncIndices(std::int32_t* indices, std::int32_t numDims, std::int32_t curDim,
                           const ArrayBounds* bounds, bool fromLeftMost);
    // A new array of `rank` dimensions of bounds[d].numElems elements (lower bounds 0), copied in one block
    // from data in row-major order, for the eleven block-copied primitive types; null for any other element
    // type, or when the runtime cannot allocate the array.
    static MonoObject* CopyToPrimativeArray(const void* data, MonoObject* elementType,
                                            const ArrayBounds* bounds, std::int32_t rank);
    // Copies an array of `rank` dimensions of a block-copied primitive type (any lower bounds) to data in
    // one block, row-major; false, with nothing written, for any other array.
    static bool CopyFromPrimativeArray(MonoObject* array, void* data, std::int32_t rank);

    // Gives a .NET refnum's cookie back; 0 raises ArgumentNullException "MagicCookie".
    static void ReleaseQlDotNetRefNum(std::uint32_t value, IqlTypeDescriptor* td);
    // DisposeData over the slot's own bytes.
    static void ReleaseQlDataHelper(void* slot, IqlTypeDescriptor* td);
    // The cookies of a .NET refnum array in storage order (0 elements hold no object and are passed over),
    // then the array as a whole; slotValue is the slot's handle or view record pointer.
    void ReleaseQlArray(void* slotValue, IqlTypeDescriptor* td);

    // Refuses with DNError 1173 a cluster whose elements, or measure data whose cluster or timestamp, take
    // more bytes than its descriptor reports; other codes pass. Measure data answers its measure kind, so
    // that the conversion need not ask again; every other code answers -1.
    static std::int32_t CheckCompoundFits(void* slot, IqlTypeDescriptor* td, std::int32_t code);
    MonoObject* measureToObject(void* slot, IqlTypeDescriptor* td);
    void measureToHost(MonoObject* value, void* slot, IqlTypeDescriptor* td, std::int32_t measureKind);

    std::int32_t m_appDomain;
    bool m_qlFreesCookies = true;
    CookieList m_cookieList;
};

} // namespace ql
