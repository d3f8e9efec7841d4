#pragma once
// A table of native-callable entry points bound to one object: entry i, called with the host's arguments,
// runs function i with the object in front of them. Each table is its own copy of fixed stubs (EntryStubs.S)
// in a page that is written once and then only executed; the stubs read the object and their function from
// data words beside them, so a crossing costs a few moves and one indirect jump. Owns the page; the entry
// points are valid while this lives.
#include "EntryStubLayout.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace ql {

class EntryStubs {
  public:
    static constexpr std::size_t kMaxSlots = QL_ENTRY_STUB_SLOTS;

    // One entry's function and how many of the host's arguments it takes.
    struct Slot {
        void* function = nullptr;
        std::size_t hostArguments = 0;
    };

    // The slot of Fn(Bound&, A...) noexcept: a 32-bit result, and host arguments that are each a pointer or a
    // 32-bit integer, eleven at most.
    template <auto Fn> static Slot slotOf();

    EntryStubs() = default;
    // A table of one entry per slot bound to `bound`, kMaxSlots at most (more raise std::length_error).
    // Raises std::bad_alloc when no page can be had.
    EntryStubs(void* bound, std::span<const Slot> slots);
    ~EntryStubs();
    EntryStubs(EntryStubs&& other) noexcept;
    EntryStubs& operator=(EntryStubs&& other) noexcept;
    EntryStubs(const EntryStubs&) = delete;
    EntryStubs& operator=(const EntryStubs&) = delete;

    // Entry point of slot i; null for an empty table or a slot past the table's.
    void* code(std::size_t slot) const;

  private:
    static constexpr std::size_t kMaxHostArguments = 11;
    template <typename T>
    static constexpr bool kOneWord =
        std::is_pointer_v<T> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>;
    template <typename F> struct Signature;
    template <typename B, typename... A> struct Signature<std::int32_t (*)(B&, A...) noexcept> {
        static constexpr bool kOneWordArguments = (kOneWord<A> && ...);
        static constexpr std::size_t kCount = sizeof...(A);
    };

    void release() noexcept;

    void* m_page = nullptr;
    std::size_t m_pageSize = 0;
    std::size_t m_slots = 0;
};

template <auto Fn> EntryStubs::Slot EntryStubs::slotOf() {
    using S = Signature<decltype(Fn)>;
    static_assert(S::kOneWordArguments, "entry arguments are pointers or 32-bit integers");
    static_assert(S::kCount <= kMaxHostArguments, "the stubs pass eleven host arguments at most");
    return Slot{reinterpret_cast<void*>(Fn), S::kCount};
}

} // namespace ql
