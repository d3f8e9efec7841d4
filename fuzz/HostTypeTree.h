#pragma once
// A random tree of the reference host's type descriptors, decoded from the fuzz input: every leaf type,
// timestamps and other measure data, arrays of rank 0 to 8 in handle and view form, nested clusters, refnums
// of every kind, variants, and raw descriptors whose type code says one thing and whose size another. The
// tree keeps the shape of every descriptor it made, so data can be built for it, and releases its own
// references at the end.
#include "FuzzInput.h"

#include "qlrt.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlfuzz {

struct HostType {
    enum class Kind {
        Number,
        Boolean,
        String,
        Path,
        SubString,
        Recognised,
        Raw,
        Timestamp,
        Measure,
        Array,
        Cluster,
        Refnum,
        Variant
    };
    Kind kind = Kind::Number;
    IqlTypeDescriptor* td = nullptr; // a reference of the tree's
    std::int32_t code = 0;
    std::int32_t size = 0; // GetDataSize, read before any failure is injected
    std::int32_t rank = 0;
    bool isView = false;
    std::int32_t refnumKind = 0;
    std::vector<const HostType*> parts; // array: the element; cluster: its elements; measure: its cluster
};

// The type in words ("array<cluster<i32,string>> rank 2 view"), for tracing a case.
std::string describe(const HostType& type);

class HostTypeTree {
  public:
    explicit HostTypeTree(FuzzInput& in);
    ~HostTypeTree();
    HostTypeTree(const HostTypeTree&) = delete;
    HostTypeTree& operator=(const HostTypeTree&) = delete;

    // Null when the host could not make the descriptors.
    const HostType* root() const { return m_root; }
    // Makes some operations of some descriptors answer a chosen result from now on: failures, and
    // successes that fill in nothing.
    void injectFailures(FuzzInput& in, bool trace);
    // Every operation answers normally again.
    void clearFailures();

  private:
    const HostType* make(FuzzInput& in, int depth);
    const HostType* adopt(std::unique_ptr<HostType> type, IqlTypeDescriptor* td);

    std::vector<std::unique_ptr<HostType>> m_types;
    std::int32_t m_rule = QLRT_ALIGN_NATURAL;
    const HostType* m_root = nullptr;
    bool m_failed = false;
};

} // namespace qlfuzz
