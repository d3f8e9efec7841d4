#pragma once
// Random host data for a HostTypeTree type, built with the reference host's own functions: numbers and
// timestamps of any bit pattern, string handles with bad UTF-8 and negative counts, paths, non-path
// pointers, sub-strings, array handles and views of every rank (honest, or with sizes the element-count
// rule refuses, negative sizes, views that walk backwards or repeat one element), clusters, refnums with
// live, unknown and zero cookies, variants, and null at every pointer. What the data owns is released by
// release(), through the descriptors, after the descriptors answer normally again.
#include "FuzzInput.h"
#include "HostTypeTree.h"

#include "qlrt.h"

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qlfuzz {

// Zeroed, 16-byte aligned scratch memory that lives as long as the owner.
class ScratchArena {
  public:
    std::uint8_t* take(std::size_t bytes);

  private:
    std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
};

class HostData {
  public:
    // A slot for `type` filled from the input; `table` makes the objects behind live cookies.
    HostData(FuzzInput& in, const QLAppDomainSetup& table, const HostType& type);
    // An empty slot (all zero) for `type`, for a conversion to write into.
    explicit HostData(const HostType& type);
    ~HostData();
    HostData(const HostData&) = delete;
    HostData& operator=(const HostData&) = delete;

    void* slot() const { return m_slot; }
    // True when some array's sizes claim more elements than the count rule takes: read, it becomes a .NET
    // array of that many default elements, too large to write back within a case's time.
    bool claimsHugeArray() const { return m_claimsHuge; }
    // Releases what the slot and the views' elements own, and the cookies made for it. Once only.
    void release();

  private:
    static void releaseAsCode(std::int32_t code, std::uint8_t* at);
    void fill(const HostType& type, std::uint8_t* at);
    void fillNumber(const HostType& type, std::uint8_t* at);
    void fillString(std::uint8_t* at);
    void fillPath(std::uint8_t* at);
    void fillSubString(std::uint8_t* at);
    void fillArrayHandle(const HostType& type, std::uint8_t* at);
    void fillArrayView(const HostType& type, std::uint8_t* at);
    void fillCluster(const HostType& cluster, std::uint8_t* at);
    void fillRefnum(const HostType& type, std::uint8_t* at);
    void fillVariant(std::uint8_t* at);
    std::vector<std::int32_t> chooseSizes(std::int32_t rank);
    std::int32_t newObjectId();

    FuzzInput* m_in = nullptr;
    const QLAppDomainSetup* m_table = nullptr;
    const HostType& m_type;
    ScratchArena m_arena;
    std::uint8_t* m_slot = nullptr;
    std::vector<std::pair<const HostType*, std::uint8_t*>> m_viewElements; // owned by us, not the views
    std::set<std::uint8_t*> m_filled;
    std::vector<std::uint32_t> m_cookies;
    bool m_released = false;
    bool m_claimsHuge = false;
};

} // namespace qlfuzz
