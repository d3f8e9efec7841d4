// Releasing what one data slot owns: handles, paths and clusters through the descriptor's DisposeData,
// variants through the host, .NET refnums through their cookies, and arrays of .NET refnums element by
// element before the array itself.
#include "QLConvert.h"

#include "ArrayHelper.h"
#include "HostTypeTable.h"
#include "SlotAccess.h"
#include "TypeDescriptorRef.h"

#include "platform/HostFunctions.h"
#include "platform/Managed.h"

#include <cstddef>
#include <cstdint>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

[[noreturn]] void raiseNullArgument() {
    mono::raise(mono_get_exception_argument_null("ReleaseQLData"));
}

// The slot's own value, for the codes that read it.
template <typename T> T slotValue(const void* slot) {
    if (!slot) raiseNullArgument();
    return slot::load<T>(slot);
}

// DisposeData over the slot's bytes, as many as the descriptor says; a descriptor claiming more than the
// `capacity` bytes the slot is known to have is refused rather than let loose on the bytes beside it.
void disposeSlot(const TypeDescriptorRef& descriptor, void* slot, std::size_t capacity) {
    const std::int32_t size = descriptor.GetDataSize();
    if (size < 0 || static_cast<std::size_t>(size) > capacity)
        mono::raise(mono_get_exception_argument_out_of_range("size"));
    auto* begin = static_cast<std::uint8_t*>(slot);
    descriptor.DisposeData(begin, begin + size);
}

} // namespace

void QLConvert::ReleaseQlData(void* slot, IqlTypeDescriptor* td) {
    if (!td) raiseNullArgument();
    const auto descriptor = TypeDescriptorRef::Borrow(td);
    const HostType& hostType = HostTypeTable::of(descriptor.GetTypeCode());
    // A release that reads the slot's value needs the slot that wide; DisposeData takes the slot as the
    // descriptor sizes it.
    if (hostType.ReleaseReadsSlot()) CheckSlotWidth(descriptor, hostType);
    switch (hostType.release) {
    case HostRelease::Nothing:
        break;
    case HostRelease::DisposeRange:
        ReleaseQlDataHelper(slot, td);
        break;
    case HostRelease::Array:
        ReleaseQlArray(slotValue<void*>(slot), td);
        break;
    case HostRelease::Variant:
        host::QlVariantDestroy(slotValue<QlVariant*>(slot));
        break;
    case HostRelease::ByMeasureKind: {
        const auto measure =
            descriptor.QueryInterface<IqlMeasureDataTypeDescriptor>(IID_IqlMeasureDataTypeDescriptor);
        if (measure.GetMeasureKind() == QL_MEASURE_KIND_TIMESTAMP) break;
        const auto cluster = measure.GetClusterDescriptor(); // released before the measure interface
        ReleaseQlDataHelper(slot, cluster.get());
        break;
    }
    case HostRelease::Cookie:
        ReleaseQlDotNetRefNum(slotValue<std::uint32_t>(slot), td);
        break;
    }
}

void QLConvert::ReleaseQlDataHelper(void* slot, IqlTypeDescriptor* td) {
    if (!slot || !td) raiseNullArgument();
    disposeSlot(TypeDescriptorRef::Borrow(td), slot, SIZE_MAX);
}

void QLConvert::ReleaseQlArray(void* slotValue, IqlTypeDescriptor* td) {
    {
        const auto array =
            TypeDescriptorRef::Borrow(td).QueryInterface<IqlArrayTypeDescriptor>(IID_IqlArrayTypeDescriptor);
        const auto element = array.GetElementDescriptor(); // released before the array interface
        // Elements holding cookies give them back one by one, before the array goes as a whole.
        const HostType& elementType = HostTypeTable::of(element.GetTypeCode());
        if (elementType.release == HostRelease::Cookie) {
            CheckSlotWidth(element, elementType);
            const auto info = array.GetArrayInfo();
            HostArrayWalk walk(element, slotValue, info.isView != 0, info.rank);
            for (std::int32_t i = 0; i < walk.Count(); ++i, walk.Next()) {
                // 0 is how a refnum array stores a null object: there is no cookie to give back.
                const auto cookie = slot::load<std::uint32_t>(walk.Address());
                if (cookie != 0) ReleaseQlDotNetRefNum(cookie, element.get());
            }
        }
    }
    // The array as a whole, disposed through a copy of the slot's value: the caller's slot keeps the value it
    // had, which no longer stands for anything.
    void* copy = slotValue;
    disposeSlot(TypeDescriptorRef::Borrow(td), &copy, sizeof copy);
}

} // namespace ql
