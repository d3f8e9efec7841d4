// Host clusters to Object arrays and back, purely by position: element i of the cluster is entry i of the
// array. Each element starts where AlignData of its own descriptor puts the end of the one before it.
#include "ArrayHelper.h"
#include "QLConvert.h"
#include "TypeDescriptorRef.h"

#include "core/DNError.h"
#include "platform/Managed.h"
#include "platform/Utf.h"

#include <mono/metadata/exception.h>
#include <vector>

namespace ql {
namespace {

using mono::Method;

const Method kGetValue{"mscorlib", "System", "Array", "GetValue(int)"};
const Method kGetLowerBound{"mscorlib", "System", "Array", "GetLowerBound(int)"};

std::vector<TypeDescriptorRef> elementsOf(IqlTypeDescriptor* td) {
    const auto cluster =
        TypeDescriptorRef::Borrow(td).QueryInterface<IqlClusterTypeDescriptor>(IID_IqlClusterTypeDescriptor);
    return GetElementDescriptors(cluster);
}

std::uint8_t* advance(std::uint8_t* address, std::int32_t size) {
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(address) +
                                           static_cast<std::uintptr_t>(size));
}

// A descriptor whose parts take more room than it reports itself would have its neighbours read and written
// over, in a cluster, an array block or a slot the host sized by it: refused before any of its data is
// touched. The parts are laid out from data, as their descriptors place them.
void checkElementsFit(IqlTypeDescriptor* td, const std::vector<TypeDescriptorRef>& elements, void* data) {
    const std::int32_t size = TypeDescriptorRef::Borrow(td).GetDataSize();
    auto* address = static_cast<std::uint8_t*>(data);
    for (const TypeDescriptorRef& element : elements)
        address = advance(static_cast<std::uint8_t*>(element.AlignData(address)),
                          ArrayHelper::ElementDataSize(element));
    const std::uintptr_t needed =
        reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(data);
    if (size < 0 || needed > static_cast<std::uintptr_t>(size))
        throw DNError(QL_ERR_CANNOT_CONVERT, u"the host cluster descriptor reports data size " +
                                                 decimalText(size) + u", less than the " +
                                                 decimalText(static_cast<std::int64_t>(needed)) +
                                                 u" bytes its elements take");
}

} // namespace

std::int32_t QLConvert::CheckCompoundFits(void* slot, IqlTypeDescriptor* td, std::int32_t code) {
    if (code == QL_TYPE_CLUSTER) {
        checkElementsFit(td, elementsOf(td), slot);
        return -1;
    }
    if (code != QL_TYPE_MEASURE) return -1;
    const auto descriptor = TypeDescriptorRef::Borrow(td);
    const auto measure =
        descriptor.QueryInterface<IqlMeasureDataTypeDescriptor>(IID_IqlMeasureDataTypeDescriptor);
    const std::int32_t kind = measure.GetMeasureKind();
    if (kind == QL_MEASURE_KIND_TIMESTAMP) {
        CheckSlotWidth(descriptor, code, sizeof(ATime128));
        return kind;
    }
    const auto cluster = measure.GetClusterDescriptor();
    const std::int32_t size = descriptor.GetDataSize(), clusterSize = cluster.GetDataSize();
    if (size < clusterSize)
        throw DNError(QL_ERR_CANNOT_CONVERT, u"the host measure descriptor reports data size " +
                                                 decimalText(size) + u", less than the " +
                                                 decimalText(clusterSize) + u" bytes of its cluster");
    CheckCompoundFits(slot, cluster.base(), QL_TYPE_CLUSTER);
    return kind;
}

MonoObject* QLConvert::FromQLClusterType(void* data, IqlTypeDescriptor* td) {
    const std::vector<TypeDescriptorRef> elements = elementsOf(td);
    checkElementsFit(td, elements, data);
    MonoArray* result = mono::objectArray(elements.size());
    if (elements.empty()) return reinterpret_cast<MonoObject*>(result);
    auto* address = static_cast<std::uint8_t*>(elements[0].AlignData(data));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        mono_array_setref(result, i, ConvertToObject(address, elements[i].base(), nullptr));
        address = advance(address, ArrayHelper::ElementDataSize(elements[i]));
        if (i + 1 < elements.size()) address = static_cast<std::uint8_t*>(elements[i + 1].AlignData(address));
    }
    return reinterpret_cast<MonoObject*>(result);
}

void QLConvert::ToClusterCode(MonoObject* value, IqlTypeDescriptor* td, void* data) {
    if (!mono_object_isinst(value, mono_get_array_class())) mono::raise(mono_get_exception_invalid_cast());
    const std::int32_t rank = mono_class_get_rank(mono_object_get_class(value));
    if (rank != 1)
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"a .NET array of rank " + decimalText(rank) +
                          u" cannot be written to a host cluster: it needs one dimension");
    const std::vector<TypeDescriptorRef> elements = elementsOf(td);
    checkElementsFit(td, elements, data);
    const std::uintptr_t length = mono_array_length(reinterpret_cast<MonoArray*>(value));
    if (length != elements.size())
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"a .NET array of " + decimalText(static_cast<std::int64_t>(length)) +
                          u" elements cannot be written to a host cluster of " +
                          decimalText(static_cast<std::int64_t>(elements.size())) + u" elements");
    // Any one-dimensional array is accepted, also one that does not start at index 0.
    const auto lowerBound = mono::unbox<std::int32_t>(kGetLowerBound.call(value, std::int32_t{0}));
    auto* address = static_cast<std::uint8_t*>(data);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        MonoObject* element = kGetValue.call(value, lowerBound + static_cast<std::int32_t>(i));
        address = static_cast<std::uint8_t*>(elements[i].AlignData(address));
        ConvertToQLType(element, address, elements[i].base());
        address = advance(address, ArrayHelper::ElementDataSize(elements[i]));
    }
}

} // namespace ql
