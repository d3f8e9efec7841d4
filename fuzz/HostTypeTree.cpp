/*
 * Turns fuzz input into a tree of type descriptors and can then make chosen operations on them
 * answer a fixed result. make recurses from the root and hands each new descriptor to adopt, which
 * stores it in m_types with its reported code and size, so parts come before the compound that
 * holds them. Those values are cached before injectFailures runs, which lets describe and data
 * building go on without asking a descriptor that may be failing. One failed creation leaves the
 * tree without a root, but what was adopted is still released by the destructor.
 */
#include "HostTypeTree.h"

#include <cstdio>

namespace qlfuzz {
namespace {

// The root is at depth 0, so types that contain others occur at depths 0 to 3 and whatever sits at
// depth 4 is a leaf. A measure's own cluster is built in the same call and uses up no extra depth.
constexpr int kMaxDepth = 4;
// Not a hard cap: from this many adopted descriptors on, make picks only leaves, but clusters
// already begun still get their remaining elements and are then adopted themselves.
constexpr std::size_t kMaxTypes = 24;

constexpr std::int32_t kNumberCodes[] = {QL_TYPE_I8,      QL_TYPE_I16,    QL_TYPE_I32, QL_TYPE_I64,
                                         QL_TYPE_U8,      QL_TYPE_U16,    QL_TYPE_U32, QL_TYPE_U64,
                                         QL_TYPE_FLOAT32, QL_TYPE_FLOAT64};
// Codes a raw descriptor may claim: every recognised code (a lie for the compound ones, whose interfaces it
// does not answer) and some the library does not know.
constexpr std::int32_t kRawCodes[] = {QL_TYPE_I8,
                                      QL_TYPE_I32,
                                      QL_TYPE_I64,
                                      QL_TYPE_FLOAT64,
                                      QL_TYPE_BOOLEAN,
                                      QL_TYPE_STRING,
                                      QL_TYPE_PATH,
                                      QL_TYPE_SUBSTRING,
                                      QL_TYPE_ARRAY,
                                      QL_TYPE_ARRAY_RO,
                                      QL_TYPE_CLUSTER,
                                      QL_TYPE_VARIANT,
                                      QL_TYPE_MEASURE,
                                      QL_TYPE_REFNUM,
                                      QL_TYPE_RECOGNISED,
                                      0,
                                      11,
                                      -1,
                                      0x7FFFFFFF};
constexpr std::int32_t kRawSizes[] = {1, 2, 3, 4, 8, 16, 24, 64};
// injectFailures draws from this list and clearFailures resets exactly this list, so a slot
// injected from anywhere else would never be cleared.
constexpr std::int32_t kSlots[] = {0, 4, 5, 6, 7, 8, 9, 10};
// 0 must stay out of this list, because clearFailures passes it to restore the normal answer. The
// casts are needed as the two hex constants do not fit a signed 32-bit value and braces refuse the
// narrowing.
constexpr std::int32_t kResults[] = {static_cast<std::int32_t>(0x80004005), QLRT_E_OUTOFMEMORY,
                                     QLRT_E_POINTER, QLRT_E_NOINTERFACE,
                                     static_cast<std::int32_t>(0x80000000), -1,
                                     // success that writes no output
                                     1, 0x7FFFFFFF};

template <typename T, std::size_t N> T pick(FuzzInput& in, const T (&choices)[N]) {
    return choices[in.below(N)];
}

} // namespace

HostTypeTree::HostTypeTree(FuzzInput& in) {
    // One rule for the whole tree, as a host lays out all its data one way: this host places a packed
    // cluster's elements without the padding that their own natural AlignData asks for.
    m_rule = in.oneIn(3) ? QLRT_ALIGN_PACKED : QLRT_ALIGN_NATURAL;
    // Comes after m_rule is set, since make hands that rule to the descriptors it creates.
    m_root = make(in, 0);
    if (m_failed) m_root = nullptr;
}

HostTypeTree::~HostTypeTree() {
    // Has to run while the tree's references still keep the descriptors alive; after the loop
    // below, td may no longer be valid.
    clearFailures();
    for (auto& type : m_types)
        QLRTTypeRelease(type->td);
}

// Takes over the caller's reference to td. A null td marks the whole tree as failed and drops the
// half-made type. The returned pointer stays valid while m_types grows, because the vector moves
// its unique_ptrs and not the HostType objects they own.
const HostType* HostTypeTree::adopt(std::unique_ptr<HostType> type, IqlTypeDescriptor* td) {
    if (!td) {
        m_failed = true;
        return nullptr;
    }
    type->td = td;
    // Both values are what the descriptor itself reports, not what make asked for, so an array's
    // code is known here without make having to work it out.
    td->lpVtbl->GetTypeCode(td, &type->code);
    td->lpVtbl->GetDataSize(td, &type->size);
    m_types.push_back(std::move(type));
    return m_types.back().get();
}

// Makes one type and, before it, all of its parts. Null means a creation failed somewhere below;
// each caller in the recursion returns it at once, so no compound is built around a missing part.
const HostType* HostTypeTree::make(FuzzInput& in, int depth) {
    using Kind = HostType::Kind;
    auto type = std::make_unique<HostType>();
    const std::int32_t rule = m_rule;
    // Compound types only while there is depth and room left.
    const bool leafOnly = depth >= kMaxDepth || m_types.size() >= kMaxTypes || m_failed;
    // 0 to 7 are the leaf cases, so a bound of 8 ends the recursion. 8 to 13 add arrays, clusters,
    // measures and variants; 13 has no label of its own and reaches default, the variant.
    const std::uint32_t choice = in.below(leafOnly ? 8 : 14);
    switch (choice) {
    case 0:
    case 1:
        type->kind = Kind::Number;
        return adopt(std::move(type), QLRTTypeNew(pick(in, kNumberCodes), rule));
    case 2:
        type->kind = Kind::Boolean;
        return adopt(std::move(type), QLRTTypeNew(QL_TYPE_BOOLEAN, rule));
    case 3:
        type->kind = Kind::String;
        return adopt(std::move(type), QLRTTypeNew(QL_TYPE_STRING, rule));
    case 4: {
        type->kind = in.oneIn(2) ? Kind::Path : Kind::SubString;
        IqlTypeDescriptor* td =
            QLRTTypeNew(type->kind == Kind::Path ? QL_TYPE_PATH : QL_TYPE_SUBSTRING, rule);
        return adopt(std::move(type), td);
    }
    case 5:
        type->kind = Kind::Timestamp;
        return adopt(std::move(type), QLRTTypeNewTimestamp(rule));
    case 6: {
        if (in.oneIn(2)) {
            type->kind = Kind::Recognised;
            return adopt(std::move(type), QLRTTypeNew(QL_TYPE_RECOGNISED, rule));
        }
        type->kind = Kind::Raw;
        std::int32_t code = pick(in, kRawCodes);
        // Inside other data a raw descriptor may not claim a code whose values own host memory: the
        // library would write such values and the host, which takes the raw block for owning nothing, never
        // release them. At the top the case releases them itself.
        if (depth > 0 && (code == QL_TYPE_STRING || code == QL_TYPE_PATH || code == QL_TYPE_VARIANT))
            code = 11;
        return adopt(std::move(type), QLRTTypeNewRaw(code, pick(in, kRawSizes), rule));
    }
    case 7: {
        type->kind = Kind::Refnum;
        type->refnumKind = in.oneIn(4) ? static_cast<std::int32_t>(in.u32()) : QL_REFNUM_KIND_DOTNET;
        IqlTypeDescriptor* td = QLRTTypeNewRefnum(type->refnumKind, nullptr, rule);
        return adopt(std::move(type), td);
    }
    case 8:
    case 9: {
        type->kind = Kind::Array;
        const HostType* element = make(in, depth + 1);
        if (!element) return nullptr;
        type->rank = static_cast<std::int32_t>(in.below(9));
        type->isView = in.oneIn(3);
        type->parts.push_back(element);
        IqlTypeDescriptor* td = QLRTTypeNewArray(element->td, type->rank, type->isView, in.oneIn(4), rule);
        return adopt(std::move(type), td);
    }
    case 10:
    case 11:
    case 12: {
        // A measure wraps a cluster, so both share this path: the cluster is adopted first as an
        // entry of its own, then becomes the measure's single part.
        const bool measure = choice == 12;
        // 0 to 4 elements, so an empty cluster is a regular case.
        const std::uint32_t count = in.below(5);
        std::vector<IqlTypeDescriptor*> elements;
        auto cluster = std::make_unique<HostType>();
        cluster->kind = Kind::Cluster;
        for (std::uint32_t i = 0; i < count; ++i) {
            const HostType* element = make(in, depth + 1);
            if (!element) return nullptr;
            cluster->parts.push_back(element);
            elements.push_back(element->td);
        }
        const HostType* made = adopt(
            std::move(cluster), QLRTTypeNewCluster(static_cast<std::int32_t>(count), elements.data(), rule));
        // For a plain cluster this is the result, and a cluster that could not be made returns its
        // null here too.
        if (!measure || !made) return made;
        type->kind = Kind::Measure;
        type->parts.push_back(made);
        std::int32_t kind = static_cast<std::int32_t>(in.below(16));
        // Timestamps are left to case 5, which makes them without a cluster; a draw that hits
        // their kind moves on to the next number.
        if (kind == QL_MEASURE_KIND_TIMESTAMP) ++kind;
        return adopt(std::move(type), QLRTTypeNewMeasure(kind, made->td));
    }
    default:
        type->kind = Kind::Variant;
        return adopt(std::move(type), QLRTTypeNewVariant(rule));
    }
}

// Parts are described first and joined with commas, then wrapped by their owner: a measure over a
// boolean and a string gives "measure<cluster<bool,string>>", and an empty cluster gives
// "cluster<>". An array appends its rank, as in "r2view" for a view of rank 2.
std::string describe(const HostType& type) {
    using Kind = HostType::Kind;
    std::string parts;
    for (const HostType* part : type.parts)
        parts += (parts.empty() ? "" : ",") + describe(*part);
    const std::string code = std::to_string(type.code);
    switch (type.kind) {
    case Kind::Number:
        return "number" + code;
    case Kind::Boolean:
        return "bool";
    case Kind::String:
        return "string";
    case Kind::Path:
        return "path";
    case Kind::SubString:
        return "substring";
    case Kind::Recognised:
        return "recognised";
    case Kind::Raw:
        return "raw" + code + "/" + std::to_string(type.size);
    case Kind::Timestamp:
        return "timestamp";
    case Kind::Measure:
        return "measure<" + parts + ">";
    case Kind::Array:
        return "array" + code + "<" + parts + ">r" + std::to_string(type.rank) + (type.isView ? "view" : "");
    case Kind::Cluster:
        return "cluster<" + parts + ">";
    case Kind::Refnum:
        return "refnum" + std::to_string(type.refnumKind);
    case Kind::Variant:
        return "variant";
    }
    return "?";
}

// Sets up to three overrides, and possibly none. Call it only once the tree is complete, as adopt
// relies on truthful answers for code and size.
void HostTypeTree::injectFailures(FuzzInput& in, bool trace) {
    const std::uint32_t count = in.below(4);
    // The emptiness test also keeps below from being called with a bound of 0.
    for (std::uint32_t i = 0; i < count && !m_types.empty(); ++i) {
        const HostType& type = *m_types[in.below(static_cast<std::uint32_t>(m_types.size()))];
        // Two declarators are evaluated in order, so the slot is always drawn before the result;
        // as two arguments of one call their order would be unspecified and an input could decode
        // differently between builds.
        const std::int32_t slot = pick(in, kSlots), result = pick(in, kResults);
        QLRTTypeFailOperation(type.td, slot, result);
        if (trace) std::fprintf(stderr, "  %s: slot %d answers %d\n", describe(type).c_str(), slot, result);
    }
}

// No record is kept of what was injected, so every listed slot of every descriptor is reset,
// whether it was changed or not.
void HostTypeTree::clearFailures() {
    for (auto& type : m_types)
        for (std::int32_t slot : kSlots)
            QLRTTypeFailOperation(type->td, slot, 0);
}

} // namespace qlfuzz
