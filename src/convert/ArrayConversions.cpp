// Host arrays (handle and view form, any rank) to .NET arrays and back. Elements go one by one through the
// dispatcher, except arrays of the eleven block-copied primitive types, which move as one memory copy when
// the host's element size is the .NET element size: the runtime keeps the elements of an array of any rank
// contiguous in row-major order, as the host's block does (and a view whose distances describe exactly that
// layout).
#include "ArrayHelper.h"
#include "HostTypeTable.h"
#include "QLConvert.h"
#include "SlotAccess.h"
#include "TypeDescriptorRef.h"

#include "core/DNError.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/Utf.h"

#include <cstring>
#include <limits>
#include <mono/metadata/exception.h>
#include <mono/metadata/reflection.h>
#include <sys/mman.h>
#include <vector>

namespace ql {
namespace {

// Arrays whose data fits the runtime's small-object limit are made in the nursery, in pages already in use:
// there is nothing to prepare.
constexpr std::size_t kSmallObjectBytes = 8000;

// A large new managed array sits in fresh pages, and the first write faults them in 4 KB at a time: that,
// not the copy, is most of the cost of reading a big host array. Huge pages over the array's interior make
// that a handful of faults, and the small pages at either end are filled in one call each. Only hints;
// where the kernel declines, the copy faults the pages in as before.
void prepareFreshPages(void* begin, std::size_t bytes) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    constexpr std::uintptr_t kPage = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Whole pages only, and only those the array owns entirely: its first page also holds its header.
    const std::uintptr_t headStart = (start + kPage - 1) & ~(kPage - 1);
    if (first > headStart)
        ::madvise(reinterpret_cast<void*>(headStart), first - headStart, MADV_POPULATE_WRITE);
    const std::uintptr_t tailEnd = (start + bytes) & ~(kPage - 1);
    if (tailEnd > last) ::madvise(reinterpret_cast<void*>(last), tailEnd - last, MADV_POPULATE_WRITE);
#endif
}

using mono::Method;

const Method kCreateInstance{"mscorlib", "System", "Array", "CreateInstance(System.Type,int[])"};
const Method kGetValue{"mscorlib", "System", "Array", "GetValue(int[])"};
const Method kSetValue{"mscorlib", "System", "Array", "SetValue(object,int[])"};
const Method kGetLength{"mscorlib", "System", "Array", "GetLength(int)"};
const Method kGetLowerBound{"mscorlib", "System", "Array", "GetLowerBound(int)"};
const Method kGetElementType{"mscorlib", "System", "Type", "GetElementType()"};

// The eleven element types that move as one memory copy.
bool isBlockCopied(MonoClass* klass) {
    return klass == mono_get_int32_class() || klass == mono_get_uint32_class() ||
           klass == mono_get_double_class() || klass == mono_get_single_class() ||
           klass == mono_get_int16_class() || klass == mono_get_uint16_class() ||
           klass == mono_get_int64_class() || klass == mono_get_uint64_class() ||
           klass == mono_get_char_class() || klass == mono_get_byte_class() ||
           klass == mono_get_sbyte_class();
}

std::int32_t managedElementSize(MonoClass* elementClass) {
    return mono_class_array_element_size(elementClass);
}

// A block copy moves raw element bytes, so the host must store plain numbers of exactly the .NET element's
// width: bytes copied over handles or pointers (a Double[] into a string array) would be taken for them.
bool hostStoresRawNumbers(const TypeDescriptorRef& element, std::int32_t hostElementSize, MonoClass* klass) {
    if (managedElementSize(klass) != hostElementSize) return false;
    return HostTypeTable::of(element.GetTypeCode()).blockCopied;
}

// A managed int[] holding the index, rewritten in place for every element rather than allocated anew.
class ManagedIndex {
  public:
    explicit ManagedIndex(std::size_t rank)
        : m_array(mono_array_new(mono_domain_get(), mono_get_int32_class(), rank)) {}
    MonoArray* of(const std::vector<std::int32_t>& indices) {
        for (std::size_t d = 0; d < indices.size(); ++d)
            mono_array_set(m_array, std::int32_t, d, indices[d]);
        return m_array;
    }

  private:
    MonoArray* m_array; // lives on the stack frame of the conversion, where the collector sees it
};

// The two descriptors of an array conversion. The element is declared first so that the array interface is
// released before it, on every path; a failing GetElementDescriptor releases the array interface alone.
struct ArrayDescriptors {
    TypeDescriptorRef element;
    DescriptorRef<IqlArrayTypeDescriptor> array;
    bool isView = false;
    std::int32_t rank = 0;

    explicit ArrayDescriptors(IqlTypeDescriptor* td) {
        array =
            TypeDescriptorRef::Borrow(td).QueryInterface<IqlArrayTypeDescriptor>(IID_IqlArrayTypeDescriptor);
        element = array.GetElementDescriptor();
        const auto info = array.GetArrayInfo();
        isView = info.isView != 0;
        rank = info.rank;
    }
};

// The element type of the .NET array to make: the requested array type's, else the first element's
// run-time type, else Object.
MonoObject* chooseElementType(QLConvert& convert, const HostArrayWalk& walk, const TypeDescriptorRef& element,
                              MonoObject* arrayType) {
    MonoObject* elementType = nullptr;
    if (arrayType) {
        elementType = kGetElementType.call(arrayType);
    } else if (walk.Count() > 0) {
        MonoObject* first = convert.ConvertToObject(walk.Address(), element.base(), nullptr);
        if (first) elementType = mono::typeObject(mono_object_get_class(first));
    }
    return elementType ? elementType : mono::typeObject(mono_get_object_class());
}

MonoArray* lengthsOf(const std::vector<ArrayBounds>& bounds) {
    MonoArray* lengths = mono_array_new(mono_domain_get(), mono_get_int32_class(), bounds.size());
    for (std::size_t d = 0; d < bounds.size(); ++d)
        mono_array_set(lengths, std::int32_t, d, bounds[d].numElems);
    return lengths;
}

// A view whose distances are those of the host's own block: the last dimension elementSize apart, each
// other dimension the size of everything after it. A dimension of one element is never stepped, so its
// distance does not matter. Sizes are positive here (the count is).
bool isDenseView(const void* record, const std::vector<ArrayBounds>& bounds, std::int32_t elementSize) {
    const auto* at = static_cast<const std::uint8_t*>(record);
    std::int64_t expected = elementSize;
    for (auto dim = static_cast<std::int32_t>(bounds.size()); dim-- > 0;) {
        const auto distance = slot::load<std::int32_t>(at + ArrayHelper::ViewDistanceOffset(dim));
        if (bounds[dim].numElems > 1 && distance != expected) return false;
        expected *= bounds[dim].numElems;
    }
    return true;
}

std::int32_t arrayRank(MonoObject* array) {
    return mono_class_get_rank(mono_object_get_class(array));
}

// The block for n elements after the sizes, in 64 bits so that no size wraps; refused when the host's
// 32-bit size cannot hold it.
std::uint32_t newBlockSize(const TypeDescriptorRef& element, std::int32_t rank, std::uint64_t n,
                           std::int32_t elementSize) {
    const auto header = reinterpret_cast<std::uintptr_t>(
        element.AlignData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(4 * rank))));
    const std::uint64_t size = n * static_cast<std::uint64_t>(elementSize) + header;
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"the host array of " + decimalText(static_cast<std::int64_t>(n)) + u" elements of " +
                          decimalText(elementSize) + u" bytes needs " +
                          decimalText(static_cast<std::int64_t>(size)) +
                          u" bytes, more than a host block can hold");
    return static_cast<std::uint32_t>(size);
}

// The array handle in the slot, sized for the new data: the one already there, released of what it owned
// and resized, or a new one.
std::uint8_t** prepareBlock(const DescriptorRef<IqlArrayTypeDescriptor>& array, void* slot,
                            std::uint32_t size) {
    if (slot::load<std::uint8_t**>(slot)) {
        auto* begin = static_cast<std::uint8_t*>(slot);
        array.DisposeData(begin, begin + array.GetDataSize());
    }
    // A host may release the handle itself while disposing: then there is nothing left to resize.
    if (auto** handle = slot::load<std::uint8_t**>(slot)) {
        if (const std::int32_t err = host::DSSetHSzClr(handle, size))
            throw DNError(err, u"the host cannot resize the array block to " + decimalText(size) + u" bytes");
        return handle;
    }
    std::uint8_t** handle = host::DSNewHClr(size);
    if (!handle)
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"the host cannot allocate an array block of " + decimalText(size) + u" bytes");
    slot::store(slot, handle);
    return handle;
}

} // namespace

void QLConvert::IncIndices(std::int32_t* indices, std::int32_t numDims, std::int32_t curDim,
                           const ArrayBounds* bounds, bool fromLeftMost) {
    const std::int32_t lastToCarry = fromLeftMost ? numDims - 1 : 0;
    while (indices[curDim] - bounds[curDim].lBound >= bounds[curDim].numElems - 1) {
        if (curDim == lastToCarry) return;
        indices[curDim] = bounds[curDim].lBound;
        curDim += fromLeftMost ? 1 : -1;
    }
    ++indices[curDim];
}

MonoObject* QLConvert::CopyToPrimativeArray(const void* data, MonoObject* elementType,
                                            const ArrayBounds* bounds, std::int32_t rank) {
    MonoClass* klass = mono::classOf(elementType);
    if (!isBlockCopied(klass)) return nullptr;
    std::vector<std::uintptr_t> lengths(static_cast<std::size_t>(rank));
    std::uintptr_t count = 1;
    for (std::int32_t dim = 0; dim < rank; ++dim) {
        lengths[dim] = static_cast<std::uintptr_t>(bounds[dim].numElems);
        count *= lengths[dim];
    }
    const std::int32_t size = managedElementSize(klass);
    // Rank 1 is the vector T[]; a higher rank is T[,...] with lower bounds 0, as Array.CreateInstance makes
    // them. A runtime that cannot allocate gives null: the caller's element walk then meets the same
    // refusal through Array.CreateInstance.
    MonoArray* array = rank == 1 ? mono_array_new(mono_domain_get(), klass, count)
                                 : mono_array_new_full(mono_domain_get(), mono_array_class_get(klass, rank),
                                                       lengths.data(), nullptr);
    if (!array || !count) return reinterpret_cast<MonoObject*>(array);
    char* elements = mono_array_addr_with_size(array, size, 0);
    const std::size_t bytes = count * static_cast<std::size_t>(size);
    if (bytes > kSmallObjectBytes) prepareFreshPages(elements, bytes);
    std::memcpy(elements, data, bytes);
    return reinterpret_cast<MonoObject*>(array);
}

bool QLConvert::CopyFromPrimativeArray(MonoObject* array, void* data, std::int32_t rank) {
    // Any array of a block-copied T of the host's rank qualifies, whatever its lower bounds: its elements
    // are never null, their run-time type is T, and they lie in row-major order, the order of the walk.
    MonoClass* arrayClass = mono_object_get_class(array);
    MonoClass* elementClass = mono_class_get_element_class(arrayClass);
    if (!isBlockCopied(elementClass) || mono_class_get_rank(arrayClass) != rank) return false;
    auto* managed = reinterpret_cast<MonoArray*>(array);
    const std::uintptr_t count = mono_array_length(managed);
    const std::int32_t size = managedElementSize(elementClass);
    if (count) std::memcpy(data, mono_array_addr_with_size(managed, size, 0), count * size);
    return true;
}

MonoObject* QLConvert::FromQLArrayType(void* slotValue, IqlTypeDescriptor* td, MonoObject* arrayType) {
    const ArrayDescriptors d(td);
    if (d.rank == 0) throw DNError(QL_ERR_CANNOT_CONVERT, u"a host array of rank 0 has no .NET array form");
    HostArrayWalk walk(d.element, slotValue, d.isView, d.rank);
    MonoObject* elementType = chooseElementType(*this, walk, d.element, arrayType);

    if (walk.Count() > 0 && hostStoresRawNumbers(d.element, walk.ElementSize(), mono::classOf(elementType)) &&
        (!d.isView || isDenseView(slotValue, walk.Bounds(), walk.ElementSize()))) {
        if (MonoObject* copied =
                CopyToPrimativeArray(walk.Address(), elementType, walk.Bounds().data(), d.rank))
            return copied;
    }

    MonoObject* result = kCreateInstance.call(nullptr, elementType, lengthsOf(walk.Bounds()));
    ManagedIndex index(walk.Bounds().size());
    for (std::int32_t i = 0; i < walk.Count(); ++i) {
        MonoObject* element = ConvertToObject(walk.Address(), d.element.base(), elementType);
        kSetValue.call(result, element, index.of(walk.Indices()));
        walk.Next();
    }
    return result;
}

void QLConvert::ToArrayCode(MonoObject* value, IqlTypeDescriptor* td, void* slot) {
    const ArrayDescriptors d(td);
    if (!mono_object_isinst(value, mono_get_array_class())) mono::raise(mono_get_exception_invalid_cast());
    ArrayHelper::CheckRank(d.rank);
    const std::int32_t rank = arrayRank(value);
    if (rank != d.rank)
        throw DNError(QL_ERR_CANNOT_CONVERT, u"a .NET array of rank " + decimalText(rank) +
                                                 u" cannot be written to a host array of rank " +
                                                 decimalText(d.rank));
    if (d.isView)
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"a host array view is read-only: .NET arrays are not written to it");

    const std::int32_t elementSize = ArrayHelper::ElementDataSize(d.element);
    const std::uintptr_t n = mono_array_length(reinterpret_cast<MonoArray*>(value));
    const std::uint32_t size = newBlockSize(d.element, rank, n, elementSize);
    std::uint8_t* block = *prepareBlock(d.array, slot, size);

    std::vector<ArrayBounds> bounds(static_cast<std::size_t>(rank));
    std::vector<std::int32_t> indices(static_cast<std::size_t>(rank));
    for (std::int32_t dim = 0; dim < rank; ++dim) {
        const auto length = mono::unbox<std::int32_t>(kGetLength.call(value, dim));
        slot::store(block + 4 * dim, length);
        bounds[dim] = {mono::unbox<std::int32_t>(kGetLowerBound.call(value, dim)), length};
        indices[dim] = bounds[dim].lBound;
    }
    auto* address = static_cast<std::uint8_t*>(d.element.AlignData(block + 4 * rank));

    MonoClass* elementClass = mono_class_get_element_class(mono_object_get_class(value));
    if (n > 0 && hostStoresRawNumbers(d.element, elementSize, elementClass) &&
        CopyFromPrimativeArray(value, address, rank))
        return;

    ManagedIndex index(bounds.size());
    for (std::uintptr_t i = 0; i < n; ++i) {
        MonoObject* element = kGetValue.call(value, index.of(indices));
        ConvertToQLType(element, address, d.element.base());
        address = static_cast<std::uint8_t*>(d.element.AlignData(address + elementSize));
        IncIndices(indices.data(), rank, rank - 1, bounds.data(), false);
    }
}

} // namespace ql
