#pragma once
// Owner of one reference on a host type descriptor interface. Every operation's result is checked at once:
// a negative result raises the runtime's exception for that code (Marshal.ThrowExceptionForHR). Interfaces
// obtained through it come back as owners too, so whatever a conversion obtains is released on every path,
// in reverse order of obtaining when they are locals.
#include "HostTypeTable.h"
#include "quorlan110.h"

#include <concepts>
#include <cstdint>
#include <utility>
#include <vector>

namespace ql {

// Raises the runtime's exception for a negative result.
void CheckDescriptorResult(std::int32_t result);
// Raises ArgumentNullException "td" for a null descriptor.
void CheckDescriptor(const void* td);

template <typename I> class DescriptorRef {
  public:
    DescriptorRef() = default;
    // The caller keeps its reference: nothing is released.
    static DescriptorRef Borrow(I* td) {
        CheckDescriptor(td);
        return DescriptorRef(td, false);
    }
    // Takes over one reference, released with this owner.
    static DescriptorRef Adopt(I* td) { return DescriptorRef(td, td != nullptr); }

    DescriptorRef(DescriptorRef&& other) noexcept
        : m_td(std::exchange(other.m_td, nullptr)), m_owned(std::exchange(other.m_owned, false)) {}
    DescriptorRef& operator=(DescriptorRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_td = std::exchange(other.m_td, nullptr);
            m_owned = std::exchange(other.m_owned, false);
        }
        return *this;
    }
    DescriptorRef(const DescriptorRef&) = delete;
    DescriptorRef& operator=(const DescriptorRef&) = delete;
    ~DescriptorRef() { reset(); }

    I* get() const { return m_td; }
    explicit operator bool() const { return m_td != nullptr; }
    IqlTypeDescriptor* base() const { return reinterpret_cast<IqlTypeDescriptor*>(m_td); }

    std::int32_t GetTypeCode() const {
        std::int32_t code = 0;
        CheckDescriptorResult(m_td->lpVtbl->GetTypeCode(m_td, &code));
        return code;
    }
    // A host that answers success without writing its outputs reads as broken: an unwritten size as -1,
    // which every caller refuses, and an unwritten aligned address as a null pointer.
    std::int32_t GetDataSize() const {
        std::int32_t size = -1;
        CheckDescriptorResult(m_td->lpVtbl->GetDataSize(m_td, &size));
        return size;
    }
    void* AlignData(void* address) const {
        void* aligned = nullptr;
        CheckDescriptorResult(m_td->lpVtbl->AlignData(m_td, address, &aligned));
        if (!aligned && address) CheckDescriptorResult(static_cast<std::int32_t>(0x80004003)); // E_POINTER
        return aligned;
    }
    void InitData(void* data) const { CheckDescriptorResult(m_td->lpVtbl->InitData(m_td, data)); }
    void DisposeData(void* begin, void* end) const {
        CheckDescriptorResult(m_td->lpVtbl->DisposeData(m_td, begin, end));
    }

    // The interface for iid; raises when the descriptor refuses it.
    template <typename J> DescriptorRef<J> QueryInterface(const QLGuid& iid) const {
        void* out = nullptr;
        const std::int32_t result = m_td->lpVtbl->QueryInterface(m_td, &iid, &out);
        auto owner = DescriptorRef<J>::Adopt(static_cast<J*>(out));
        CheckDescriptorResult(result);
        if (!owner) CheckDescriptorResult(static_cast<std::int32_t>(0x80004002)); // no interface after all
        return owner;
    }

    struct ArrayInfo {
        std::int32_t first = 0;
        std::int32_t isView = 0;
        std::int32_t rank = 0;
    };
    ArrayInfo GetArrayInfo() const requires std::same_as<I, IqlArrayTypeDescriptor> {
        ArrayInfo info;
        CheckDescriptorResult(m_td->lpVtbl->GetArrayInfo(m_td, &info.first, &info.isView, &info.rank));
        return info;
    }
    DescriptorRef<IqlTypeDescriptor>
    GetElementDescriptor() const requires std::same_as<I, IqlArrayTypeDescriptor> {
        return obtained(
            [&](IqlTypeDescriptor** out) { return m_td->lpVtbl->GetElementDescriptor(m_td, out); });
    }

    std::int32_t GetRefnumKind() const requires std::same_as<I, IqlRefnumTypeDescriptor> {
        std::int32_t kind = 0;
        CheckDescriptorResult(m_td->lpVtbl->GetRefnumKind(m_td, &kind));
        return kind;
    }
    QLContext* GetContext() const requires std::same_as<I, IqlDotNetRefnumTypeDescriptor> {
        QLContext* context = nullptr;
        CheckDescriptorResult(m_td->lpVtbl->GetContext(m_td, &context));
        return context;
    }

    std::int32_t GetMeasureKind() const requires std::same_as<I, IqlMeasureDataTypeDescriptor> {
        std::int32_t kind = 0;
        CheckDescriptorResult(m_td->lpVtbl->GetMeasureKind(m_td, &kind));
        return kind;
    }
    DescriptorRef<IqlTypeDescriptor>
    GetClusterDescriptor() const requires std::same_as<I, IqlMeasureDataTypeDescriptor> {
        return obtained(
            [&](IqlTypeDescriptor** out) { return m_td->lpVtbl->GetClusterDescriptor(m_td, out); });
    }

  private:
    DescriptorRef(I* td, bool owned) : m_td(td), m_owned(owned) {}

    // An out-descriptor is owned before its result is checked, so a failing host that still handed one out
    // gets it back.
    template <typename Call> static DescriptorRef<IqlTypeDescriptor> obtained(Call&& call) {
        IqlTypeDescriptor* out = nullptr;
        const std::int32_t result = call(&out);
        auto owner = DescriptorRef<IqlTypeDescriptor>::Adopt(out);
        CheckDescriptorResult(result);
        if (!owner) CheckDescriptor(nullptr);
        return owner;
    }

    void reset() noexcept {
        if (m_owned && m_td) m_td->lpVtbl->Release(m_td);
        m_td = nullptr;
        m_owned = false;
    }

    I* m_td = nullptr;
    bool m_owned = false;
};

using TypeDescriptorRef = DescriptorRef<IqlTypeDescriptor>;

// A descriptor whose data size is below `width` would have this library read or write past the slot the
// host laid out: refused with DNError 1173 before the slot is touched.
void CheckSlotWidth(const TypeDescriptorRef& td, std::int32_t code, std::int32_t width);
// The width is the type's: a type whose slot only the descriptor lays out passes without a call.
inline void CheckSlotWidth(const TypeDescriptorRef& td, const HostType& type) {
    if (const std::int32_t width = type.slotWidth()) CheckSlotWidth(td, type.code, width);
}

// A cluster's elements in cluster order; the host's array is freed before this returns, on every path.
std::vector<TypeDescriptorRef> GetElementDescriptors(const DescriptorRef<IqlClusterTypeDescriptor>& cluster);

} // namespace ql
