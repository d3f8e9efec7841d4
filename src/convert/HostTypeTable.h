#pragma once
// What the library knows about each host type code, one row a code: what the data slot holds and how many
// of its bytes the library reads, whether a conversion exists each way, how what the value owns is released,
// and whether arrays of it move as one block. The dispatchers, the release and the array fast path read
// their facts here and keep only the work; a code without a row gets the row of unknown codes everywhere.
#include "quorlan110.h"

#include <cstdint>

namespace ql {

// What the data slot of a type holds.
enum class SlotKind : std::uint8_t {
    Value,   // the value itself, valueWidth bytes
    Handle,  // a handle to a host block (for an array view, the view record's pointer instead)
    Pointer, // a pointer to host data
    Inline,  // a record the descriptor lays out: only its parts' descriptors say what is where
    Unread,  // nothing this library reads
};

// Writing a .NET value into a slot of the type.
enum class HostWrite : std::uint8_t {
    Written,
    NotWritten, // a failed trace assertion; the slot keeps its default
    Refused,    // DNError 1173: codes without a row
};

// How ReleaseQlData gives back what a value of the type owns.
enum class HostRelease : std::uint8_t {
    Nothing,       // it owns nothing
    DisposeRange,  // the descriptor's DisposeData over the slot's bytes
    Array,         // the cookies of .NET refnum elements one by one, then the array's DisposeData
    Variant,       // QlVariantDestroy of the variant the slot points at
    ByMeasureKind, // nothing for a timestamp, else DisposeData of the cluster it is stored as
    Cookie,        // the cookie of a .NET refnum back to the host
};

struct HostType {
    std::int32_t code; // 0 in the row of unknown codes: no host type has it
    SlotKind slot;
    std::int32_t valueWidth; // Value slots: the bytes of the value; 0 otherwise
    bool toDotNet;           // false: a failed trace assertion and a null value
    HostWrite toHost;
    HostRelease release;
    // One-dimensional arrays move as one memory copy when the .NET element has the host element's size:
    // the slot holds a plain number whose bytes are the .NET value's.
    bool blockCopied;

    constexpr bool isKnown() const { return code != 0; }
    // The bytes of the slot the library reads or writes itself; 0 where only the descriptor knows.
    constexpr std::int32_t slotWidth() const {
        switch (slot) {
        case SlotKind::Value:
            return valueWidth;
        case SlotKind::Handle:
        case SlotKind::Pointer:
            return static_cast<std::int32_t>(sizeof(void*));
        case SlotKind::Inline:
        case SlotKind::Unread:
            break;
        }
        return 0;
    }
    // The releases that read the slot's value themselves, rather than hand the slot to the host.
    constexpr bool ReleaseReadsSlot() const {
        return release == HostRelease::Array || release == HostRelease::Variant ||
               release == HostRelease::Cookie;
    }
};

class HostTypeTable {
  public:
    // The row of `code`, or the row of unknown codes: not converted to .NET, refused when written to, owning
    // nothing, with no slot width and no block copy.
    static const HostType& of(std::int32_t code);
};

} // namespace ql
