/*
 * Picks the host type for a .NET type by comparing the UTF-8 form of its names in a fixed order,
 * with a .NET refnum for whatever matches nothing. contentFor fills the caller's VariantType as it
 * goes and answers a new descriptor, which the caller then owns. The one shared state is the
 * refused name, guarded by a mutex with an atomic flag in front of it.
 */
#include "VariantTypes.h"

#include "HostRuntime.h"
#include "TypeDescriptors.h"

#include <new>
#include <string_view>

namespace qlrt {

namespace {

struct Primitive {
    std::string_view name;
    int32_t code;
};

// Char is carried as its code unit and Decimal as a double, the host types the library converts them with.
constexpr Primitive kPrimitives[] = {{"System.SByte", QL_TYPE_I8},        {"System.Int16", QL_TYPE_I16},
                                     {"System.Int32", QL_TYPE_I32},       {"System.Int64", QL_TYPE_I64},
                                     {"System.Byte", QL_TYPE_U8},         {"System.UInt16", QL_TYPE_U16},
                                     {"System.UInt32", QL_TYPE_U32},      {"System.UInt64", QL_TYPE_U64},
                                     {"System.Single", QL_TYPE_FLOAT32},  {"System.Double", QL_TYPE_FLOAT64},
                                     {"System.Boolean", QL_TYPE_BOOLEAN}, {"System.Char", QL_TYPE_U16},
                                     {"System.Decimal", QL_TYPE_FLOAT64}};

// The match is exact: "System.Int32" gives QL_TYPE_I32, while "Int32" or a null name gives none.
std::optional<int32_t> primitiveCode(const TypeNameTable::Utf8& name) {
    if (!name) return std::nullopt;
    for (const Primitive& p : kPrimitives)
        if (p.name == *name) return p.code;
    return std::nullopt;
}

TypeDescriptor* leaf(int32_t code) {
    IqlTypeDescriptor* made = QLRTTypeNew(code, QLRT_ALIGN_NATURAL);
    if (!made) throw std::bad_alloc();
    return TypeDescriptor::find(made);
}

// Takes over the element's reference.
TypeDescriptor* arrayOf(TypeDescriptor* element) {
    TypeDescriptor* made = nullptr;
    // The element's reference is given back on both ways out, so a caller can pass leaf() straight
    // in.
    try {
        made = TypeDescriptor::makeArray(element, 1, false, false, false);
    } catch (...) {
        element->release();
        throw;
    }
    element->release();
    return made;
}

} // namespace

TypeDescriptor* VariantTypes::contentFor(const QLTypeInfo& typeInfo, VariantType& type) const {
    TypeNameTable& names = HostRuntime::instance().typeNames;
    type.typeName = names.utf8Of(typeInfo.typeName);
    type.elementTypeName = names.utf8Of(typeInfo.elementTypeName);
    type.arrayRank = typeInfo.arrayRank;
    // The empty test must precede back(), which is undefined on an empty string.
    if (type.typeName && !type.typeName->empty() && type.typeName->back() == '*') return nullptr;
    // The flag is a hint; the name is compared again under the lock, since the refusal may have
    // changed meanwhile. This comes before the primitive lookup so that "System.Int32" can be
    // refused too. "System.Int32[]" is another name and still passes.
    if (m_anyRefused.load(std::memory_order_acquire)) {
        std::lock_guard lock(m_mutex);
        if (m_refused && type.typeName && *type.typeName == *m_refused) return nullptr;
    }
    if (auto code = primitiveCode(type.typeName)) return leaf(*code);
    const std::string_view name = type.typeName ? std::string_view(*type.typeName) : std::string_view();
    if (type.typeName && name == "System.String") return leaf(QL_TYPE_STRING);
    if (type.typeName && name == "System.DateTime") return TypeDescriptor::makeTimestamp(false);
    // "T[]" only: a rank-1 array type whose name ends in "[*]" has a non-zero lower bound.
    const bool vector = type.typeName && type.typeName->size() > 2 &&
                        type.typeName->compare(type.typeName->size() - 2, 2, "[]") == 0;
    // "System.Int32[]" with rank 1 becomes an array of QL_TYPE_I32; "System.Int32[,]" fails the
    // suffix test and becomes a refnum.
    if (vector && typeInfo.arrayRank == 1) {
        if (auto code = primitiveCode(type.elementTypeName)) return arrayOf(leaf(*code));
    }
    return TypeDescriptor::makeRefnum(QL_REFNUM_KIND_DOTNET, nullptr, false);
}

void VariantTypes::refuse(const char* typeName) {
    std::lock_guard lock(m_mutex);
    // The text is copied, so the caller's pointer need not outlive the call. If the copy throws,
    // the earlier refusal stands.
    if (typeName)
        m_refused = std::string(typeName);
    else
        m_refused.reset();
    m_anyRefused.store(m_refused.has_value(), std::memory_order_release);
}

} // namespace qlrt
