/*
 * Builds reference-counted type descriptors that the library calls through C function tables. The
 * extern "C" functions check their arguments, resolve descriptors they are given through the pool,
 * and call a maker, which fills in an object and publishes it. Calls through a table land in
 * Slots, where an operation that can be made to fail asks for that failure first, then checks its
 * pointers and works on the object. Composite descriptors hold references to their parts, and init
 * and dispose recurse through them. Disposing data goes through the host's own tables, which
 * decide whether a handle, cookie or variant is theirs to free.
 */
#include "TypeDescriptors.h"

#include "ArrayLayout.h"
#include "BlockPool.h"
#include "HostRuntime.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace qlrt {

// Counts references, not descriptors: one descriptor held twice adds 2. publish and addRef raise
// it and release lowers it, so it returns to 0 when every holder has let go.
std::atomic<int64_t> TypeDescriptor::s_references{0};

namespace {

// Never destroyed: the library may release descriptors while the process exits.
BlockPool& descriptorPool() {
    // Each block fits exactly one TypeDescriptor, which is why the class's operator new can ignore
    // the size it is passed. A derived class with more fields would not fit.
    static auto* pool = new BlockPool(sizeof(TypeDescriptor), alignof(TypeDescriptor));
    return *pool;
}

constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));

bool sameGuid(const QLGuid* a, const QLGuid& b) {
    return std::memcmp(a, &b, sizeof b) == 0;
}

// Rounds up to a multiple of align, which must be at least 1: 5 with align 4 gives (5 + 3) / 4 * 4
// = 8, while 8 stays 8.
int32_t roundUp(int32_t value, int32_t align) {
    return (value + align - 1) / align * align;
}

// Copies bytes instead of dereferencing a T pointer, because a packed cluster can put a pointer or
// cookie at an address that is not aligned for it.
template <typename T> T load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T> void store(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

} // namespace

// The slot functions of every table; `self` is always one of our objects, since only we hand them out.
struct Slots {
    // The cast needs no adjustment because the object's address is its interface pointer; publish
    // asserts the layout this rests on.
    static TypeDescriptor* of(void* self) { return static_cast<TypeDescriptor*>(self); }

    // The out pointer is nulled before anything can fail, so a caller never reads a stale
    // interface after an error. IUnknown is answered for every shape, the other ids only for the
    // shapes whose table has the matching extra slots.
    static int32_t QL_STDCALL queryInterface(void* self, const QLGuid* iid, void** out) {
        if (!out) return QLRT_E_POINTER;
        *out = nullptr;
        TypeDescriptor* d = of(self);
        // The number given to failure is the slot's position in the function table, the same
        // number QLRTTypeFailOperation takes. A non-zero answer ends the call before any other
        // work.
        if (int32_t f = d->failure(0)) return f;
        if (!iid) return QLRT_E_POINTER;
        bool answers = sameGuid(iid, IID_IUnknown);
        if (d->m_shape == TypeDescriptor::Shape::Cluster)
            answers = answers || sameGuid(iid, IID_IqlClusterTypeDescriptor);
        if (d->m_shape == TypeDescriptor::Shape::Timestamp || d->m_shape == TypeDescriptor::Shape::Measure)
            answers = answers || sameGuid(iid, IID_IqlMeasureDataTypeDescriptor);
        if (d->m_shape == TypeDescriptor::Shape::Array)
            answers = answers || sameGuid(iid, IID_IqlArrayTypeDescriptor);
        if (d->m_shape == TypeDescriptor::Shape::Refnum) {
            answers = answers || sameGuid(iid, IID_IqlRefnumTypeDescriptor);
            // The .NET interface is added to the plain refnum one, not put in its place, so a .NET
            // refnum answers both ids with the same pointer.
            if (d->m_kind == QL_REFNUM_KIND_DOTNET)
                answers = answers || sameGuid(iid, IID_IqlDotNetRefnumTypeDescriptor);
        }
        if (!answers) return QLRT_E_NOINTERFACE;
        // The reference belongs to the caller, who gives it back through Release.
        d->addRef();
        *out = self;
        return 0;
    }
    static uint32_t QL_STDCALL addRef(void* self) { return of(self)->addRef(); }
    static uint32_t QL_STDCALL release(void* self) { return of(self)->release(); }
    static int32_t QL_STDCALL reserved(void*) { return QLRT_E_NOTIMPL; }

    static int32_t QL_STDCALL getTypeCode(void* self, int32_t* code) {
        if (int32_t f = of(self)->failure(4)) return f;
        if (!code) return QLRT_E_POINTER;
        *code = of(self)->m_code;
        return 0;
    }
    static int32_t QL_STDCALL getDataSize(void* self, int32_t* size) {
        if (int32_t f = of(self)->failure(5)) return f;
        if (!size) return QLRT_E_POINTER;
        *size = of(self)->m_size;
        return 0;
    }
    static int32_t QL_STDCALL alignData(void* self, void* address, void** aligned) {
        if (int32_t f = of(self)->failure(6)) return f;
        if (!aligned) return QLRT_E_POINTER;
        // Integer arithmetic on the address: 13 with alignment 8 gives (13 + 7) / 8 * 8 = 16. A
        // packed descriptor has alignment 1 and returns the address unchanged.
        const auto align = static_cast<uintptr_t>(of(self)->m_align);
        *aligned =
            reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(address) + align - 1) / align * align);
        return 0;
    }
    static int32_t QL_STDCALL initData(void* self, void* data) {
        if (int32_t f = of(self)->failure(7)) return f;
        if (!data) return QLRT_E_POINTER;
        of(self)->init(static_cast<uint8_t*>(data));
        return 0;
    }
    static int32_t QL_STDCALL disposeData(void* self, void* begin, void* end) {
        if (int32_t f = of(self)->failure(8)) return f;
        // An empty range, with begin equal to end, is accepted and disposes nothing; only a
        // reversed or null one is refused.
        if (!begin || !end || end < begin) return QLRT_E_POINTER;
        of(self)->dispose(static_cast<uint8_t*>(begin), static_cast<uint8_t*>(end));
        return 0;
    }

    // Hands the caller an array from the host heap and one reference to each element, both the
    // caller's to give back. An empty cluster still yields a non-null array, since newPtr
    // allocates at least one byte, with a count of 0.
    static int32_t QL_STDCALL getElementDescriptors(void* self, int32_t* count,
                                                    IqlTypeDescriptor*** elements) {
        TypeDescriptor* d = of(self);
        if (int32_t f = d->failure(9)) return f;
        if (!count || !elements) return QLRT_E_POINTER;
        const size_t n = d->m_elements.size();
        auto** array = static_cast<IqlTypeDescriptor**>(
            HostRuntime::instance().heap.newPtr(static_cast<uint32_t>(n * sizeof(IqlTypeDescriptor*))));
        // Checked before any reference is taken, so running out of memory leaves nothing to undo.
        if (!array) return QLRT_E_OUTOFMEMORY;
        for (size_t i = 0; i < n; ++i) {
            d->m_elements[i]->addRef();
            array[i] = d->m_elements[i]->asInterface();
        }
        *count = static_cast<int32_t>(n);
        *elements = array;
        return 0;
    }

    static int32_t QL_STDCALL getMeasureKind(void* self, int32_t* kind) {
        // Slot 9 is the first one after the nine common slots, so its meaning depends on the
        // table: element descriptors, measure kind, array info or refnum kind.
        if (int32_t f = of(self)->failure(9)) return f;
        if (!kind) return QLRT_E_POINTER;
        *kind = of(self)->m_kind;
        return 0;
    }
    static int32_t QL_STDCALL getClusterDescriptor(void* self, IqlTypeDescriptor** cluster) {
        TypeDescriptor* d = of(self);
        if (cluster) *cluster = nullptr;
        if (int32_t f = d->failure(10)) return f;
        if (!cluster) return QLRT_E_POINTER;
        // Only makeMeasure sets a cluster. A timestamp shares this table but has none, and answers
        // that the call is not implemented.
        if (!d->m_cluster) return QLRT_E_NOTIMPL;
        d->m_cluster->addRef();
        *cluster = d->m_cluster->asInterface();
        return 0;
    }

    static int32_t QL_STDCALL getArrayInfo(void* self, int32_t* info, int32_t* isView, int32_t* rank) {
        TypeDescriptor* d = of(self);
        if (int32_t f = d->failure(9)) return f;
        if (!info || !isView || !rank) return QLRT_E_POINTER;
        *info = 0;
        *isView = d->m_isView ? 1 : 0;
        *rank = d->m_rank;
        return 0;
    }
    static int32_t QL_STDCALL getElementDescriptor(void* self, IqlTypeDescriptor** element) {
        TypeDescriptor* d = of(self);
        if (element) *element = nullptr;
        if (int32_t f = d->failure(10)) return f;
        if (!element) return QLRT_E_POINTER;
        // m_element needs no null check: this function sits only in the array table, and makeArray
        // sets the element before publishing.
        d->m_element->addRef();
        *element = d->m_element->asInterface();
        return 0;
    }

    static int32_t QL_STDCALL getRefnumKind(void* self, int32_t* kind) {
        if (int32_t f = of(self)->failure(9)) return f;
        if (!kind) return QLRT_E_POINTER;
        *kind = of(self)->m_kind;
        return 0;
    }
    static int32_t QL_STDCALL getContext(void* self, QLContext** context) {
        if (int32_t f = of(self)->failure(10)) return f;
        // The context goes out as the plain pointer that makeRefnum stored; no reference is taken
        // on it here.
        if (!context) return QLRT_E_POINTER;
        *context = of(self)->m_context;
        return 0;
    }
};

namespace {

// The tables are filled through the generic slot functions; each cast only changes the type of `self`.
template <typename Fn> Fn slot(auto* fn) {
    return reinterpret_cast<Fn>(fn);
}
// For a slot whose declared signature differs from the function placed there: through the generic function
// pointer type, which the compiler accepts as a deliberate change of signature.
template <typename Fn> Fn otherSlot(auto* fn) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn));
}

// Fills slots 0 to 8 by position, so the order here must match the field order of every table
// type. The decltype of the named field gives each entry its exact signature.
#define QLRT_BASE_SLOTS(Vtbl)                                                                                \
    slot<decltype(Vtbl::QueryInterface)>(&Slots::queryInterface),                                            \
        slot<decltype(Vtbl::AddRef)>(&Slots::addRef), slot<decltype(Vtbl::Release)>(&Slots::release),        \
        slot<decltype(Vtbl::Reserved3)>(&Slots::reserved),                                                   \
        slot<decltype(Vtbl::GetTypeCode)>(&Slots::getTypeCode),                                              \
        slot<decltype(Vtbl::GetDataSize)>(&Slots::getDataSize),                                              \
        slot<decltype(Vtbl::AlignData)>(&Slots::alignData),                                                  \
        slot<decltype(Vtbl::InitData)>(&Slots::initData),                                                    \
        slot<decltype(Vtbl::DisposeData)>(&Slots::disposeData)

// Serves leaf, raw and variant descriptors, which have no slots beyond the common ones; their
// shape, not their table, tells them apart.
const IqlTypeDescriptorVtbl kLeafTable = {QLRT_BASE_SLOTS(IqlTypeDescriptorVtbl)};
const IqlClusterTypeDescriptorVtbl kClusterTable = {
    QLRT_BASE_SLOTS(IqlClusterTypeDescriptorVtbl),
    slot<decltype(IqlClusterTypeDescriptorVtbl::GetElementDescriptors)>(&Slots::getElementDescriptors)};
// Shared by timestamps and measures, the two shapes that answer to the measure interface.
const IqlMeasureDataTypeDescriptorVtbl kMeasureTable = {
    QLRT_BASE_SLOTS(IqlMeasureDataTypeDescriptorVtbl),
    slot<decltype(IqlMeasureDataTypeDescriptorVtbl::GetMeasureKind)>(&Slots::getMeasureKind),
    slot<decltype(IqlMeasureDataTypeDescriptorVtbl::GetClusterDescriptor)>(&Slots::getClusterDescriptor)};

const IqlArrayTypeDescriptorVtbl kArrayTable = {
    QLRT_BASE_SLOTS(IqlArrayTypeDescriptorVtbl),
    slot<decltype(IqlArrayTypeDescriptorVtbl::GetArrayInfo)>(&Slots::getArrayInfo),
    slot<decltype(IqlArrayTypeDescriptorVtbl::GetElementDescriptor)>(&Slots::getElementDescriptor)};
const IqlRefnumTypeDescriptorVtbl kRefnumTable = {
    QLRT_BASE_SLOTS(IqlRefnumTypeDescriptorVtbl),
    slot<decltype(IqlRefnumTypeDescriptorVtbl::GetRefnumKind)>(&Slots::getRefnumKind)};
// A .NET refnum answers both refnum interfaces through one table: slot 9 is GetRefnumKind for the first.
const IqlDotNetRefnumTypeDescriptorVtbl kDotNetRefnumTable = {
    QLRT_BASE_SLOTS(IqlDotNetRefnumTypeDescriptorVtbl),
    otherSlot<decltype(IqlDotNetRefnumTypeDescriptorVtbl::Reserved9)>(&Slots::getRefnumKind),
    slot<decltype(IqlDotNetRefnumTypeDescriptorVtbl::GetContext)>(&Slots::getContext)};

#undef QLRT_BASE_SLOTS

} // namespace

TypeDescriptor::TypeDescriptor(const void* vtable, Shape shape, int32_t code, int32_t size, int32_t align)
    : m_vtable(vtable), m_shape(shape), m_code(code), m_size(size), m_align(align) {}

// Gives back the references the makers took on the parts. Releasing the last one destroys that
// part in turn, so a nested type comes apart from the outside in.
TypeDescriptor::~TypeDescriptor() {
    for (TypeDescriptor* element : m_elements)
        element->release();
    if (m_cluster) m_cluster->release();
    if (m_element) m_element->release();
}

void* TypeDescriptor::operator new(std::size_t) {
    return descriptorPool().take();
}

void TypeDescriptor::operator delete(void* block) noexcept {
    descriptorPool().give(block);
}

// The last step of every maker, called when all fields are set: from here on find accepts the
// address. It also counts the first reference, which belongs to the maker's caller.
TypeDescriptor* TypeDescriptor::publish(TypeDescriptor* made) {
    static_assert(std::is_standard_layout_v<TypeDescriptor>, "the object must be its own interface pointer");
    s_references.fetch_add(1);
    descriptorPool().markLive(made);
    return made;
}

// Turns a pointer from outside into a descriptor only when the pool reports it live. The address
// is looked up before it is ever used as an object, so a foreign pointer ends as null here.
TypeDescriptor* TypeDescriptor::find(const void* td) {
    return descriptorPool().isLive(td) ? static_cast<TypeDescriptor*>(const_cast<void*>(td)) : nullptr;
}

uint32_t TypeDescriptor::addRef() {
    s_references.fetch_add(1);
    return m_references.fetch_add(1) + 1;
}

uint32_t TypeDescriptor::release() {
    // The subtraction yields the old count, so exactly one thread computes 0 and destroys the
    // object. The result is kept in a local because the object may be gone when it is returned.
    const uint32_t left = m_references.fetch_sub(1) - 1;
    s_references.fetch_sub(1);
    if (left == 0) {
        // Retired before the destructor runs, so that find stops accepting the address while the
        // object is being taken apart.
        descriptorPool().retire(this);
        delete this;
    }
    return left;
}

TypeDescriptor* TypeDescriptor::makeLeaf(int32_t code, int32_t size, int32_t align) {
    return publish(new TypeDescriptor(&kLeafTable, Shape::Leaf, code, size, align));
}

// Uses the leaf table but its own shape, so data is never released through it, even when code is
// one that a leaf would own, such as QL_TYPE_STRING.
TypeDescriptor* TypeDescriptor::makeRaw(int32_t code, int32_t size, int32_t align) {
    return publish(new TypeDescriptor(&kLeafTable, Shape::Raw, code, size, align));
}

// Lays the elements out in order. With sizes 1, 8 and 2 at natural alignment the offsets are 0, 8
// and 16, and the end at 18 is rounded up to a size of 24, so that clusters in an array stay
// aligned. Packed, the offsets are 0, 1 and 9 and the size is 11. No elements give size 0 and
// alignment 1.
TypeDescriptor* TypeDescriptor::makeCluster(std::vector<TypeDescriptor*> elements, bool packed) {
    int32_t offset = 0;
    int32_t align = 1;
    std::vector<int32_t> offsets;
    for (TypeDescriptor* element : elements) {
        // Packing drops only the padding between this cluster's own elements; a nested cluster
        // keeps the layout it was made with.
        if (!packed) offset = roundUp(offset, element->m_align);
        offsets.push_back(offset);
        offset += element->m_size;
        align = std::max(align, element->m_align);
    }
    if (packed) align = 1;
    auto* made =
        new TypeDescriptor(&kClusterTable, Shape::Cluster, QL_TYPE_CLUSTER, roundUp(offset, align), align);
    // Taken after the allocation, so a throw above leaves no reference behind. An element listed
    // twice is referenced twice, and the destructor releases it twice.
    for (TypeDescriptor* element : elements)
        element->addRef();
    made->m_elements = std::move(elements);
    made->m_offsets = std::move(offsets);
    return publish(made);
}

TypeDescriptor* TypeDescriptor::makeTimestamp(bool packed) {
    // A timestamp is a fixed 16 bytes with no parts and no cluster, so init zeroes it whole and
    // dispose has nothing to release.
    auto* made = new TypeDescriptor(&kMeasureTable, Shape::Timestamp, QL_TYPE_MEASURE, 16, packed ? 1 : 8);
    made->m_kind = QL_MEASURE_KIND_TIMESTAMP;
    return publish(made);
}

// Size and alignment come from the cluster, because a measure's data is its cluster's data at the
// same address; whether it is packed was decided when the cluster was made.
TypeDescriptor* TypeDescriptor::makeMeasure(int32_t kind, TypeDescriptor* cluster) {
    auto* made = new TypeDescriptor(&kMeasureTable, Shape::Measure, QL_TYPE_MEASURE, cluster->m_size,
                                    cluster->m_align);
    made->m_kind = kind;
    cluster->addRef();
    made->m_cluster = cluster;
    return publish(made);
}

TypeDescriptor* TypeDescriptor::makeArray(TypeDescriptor* element, int32_t rank, bool isView, bool readOnly,
                                          bool packed) {
    // The slot holds just one pointer, to a handle or to a view, so its size depends on neither
    // the element nor the rank. readOnly changes only the type code.
    auto* made = new TypeDescriptor(&kArrayTable, Shape::Array, readOnly ? QL_TYPE_ARRAY_RO : QL_TYPE_ARRAY,
                                    kPointerSize, packed ? 1 : kPointerSize);
    element->addRef();
    made->m_element = element;
    made->m_rank = rank;
    made->m_isView = isView;
    return publish(made);
}

TypeDescriptor* TypeDescriptor::makeRefnum(int32_t kind, QLContext* context, bool packed) {
    const void* table = kind == QL_REFNUM_KIND_DOTNET ? static_cast<const void*>(&kDotNetRefnumTable)
                                                      : static_cast<const void*>(&kRefnumTable);
    // A refnum's data is a 4-byte cookie on every platform, unlike the pointer-sized slots. The
    // context is stored as given, and the destructor does not touch it.
    auto* made = new TypeDescriptor(table, Shape::Refnum, QL_TYPE_REFNUM, 4, packed ? 1 : 4);
    made->m_kind = kind;
    made->m_context = context;
    return publish(made);
}

TypeDescriptor* TypeDescriptor::makeVariant(bool packed) {
    return publish(new TypeDescriptor(&kLeafTable, Shape::Variant, QL_TYPE_VARIANT, kPointerSize,
                                      packed ? 1 : kPointerSize));
}

// Writes the empty value of the type. Clusters are set element by element, so padding bytes
// between them keep what they held; other shapes are zeroed, and zero is what the dispose
// functions read as nothing to release.
void TypeDescriptor::init(uint8_t* data) const {
    switch (m_shape) {
    case Shape::Cluster:
        for (size_t i = 0; i < m_elements.size(); ++i)
            m_elements[i]->init(data + m_offsets[i]);
        break;
    case Shape::Measure:
        m_cluster->init(data);
        break;
    default:
        std::memset(data, 0, static_cast<size_t>(m_size));
    }
}

// Tells whether values of this type can hold something to release. It lets dispose skip a whole
// run of plain numbers, and lets an array of them be freed without visiting its elements.
bool TypeDescriptor::ownsData() const {
    switch (m_shape) {
    case Shape::Leaf:
        // QL_TYPE_SUBSTRING is pointer-sized as well, but it is not counted here, so its data is
        // left alone.
        return m_code == QL_TYPE_STRING || m_code == QL_TYPE_PATH;
    case Shape::Raw:
        return false;
    case Shape::Cluster:
        for (const TypeDescriptor* element : m_elements)
            if (element->ownsData()) return true;
        return false;
    case Shape::Measure:
        return m_cluster->ownsData();
    case Shape::Timestamp:
        return false;
    case Shape::Refnum:
        // Only a .NET refnum's cookie is released with its slot; other kinds are plain numbers to
        // this host.
        return m_kind == QL_REFNUM_KIND_DOTNET;
    case Shape::Array:
    case Shape::Variant:
        return true;
    }
    return true;
}

void TypeDescriptor::dispose(uint8_t* begin, uint8_t* end) const {
    // The size test also protects the loop below: an empty cluster has size 0, and the loop would
    // never advance.
    if (m_size <= 0 || !ownsData()) return;
    // Takes whole values only: with size 8 and a range of 20 bytes it disposes those at 0 and 8
    // and leaves the last 4 bytes untouched.
    for (uint8_t* at = begin; end - at >= m_size; at += m_size)
        disposeOne(at);
}

void TypeDescriptor::disposeOne(uint8_t* data) const {
    switch (m_shape) {
    case Shape::Cluster:
        for (size_t i = 0; i < m_elements.size(); ++i) {
            uint8_t* at = data + m_offsets[i];
            // Goes through dispose with a range of exactly one value, so elements that own nothing
            // are skipped by its ownership test.
            m_elements[i]->dispose(at, at + m_elements[i]->m_size);
        }
        return;
    case Shape::Measure:
        // The cluster starts at the measure's own address, so the same pointer serves for both.
        m_cluster->disposeOne(data);
        return;
    case Shape::Timestamp:
        return;
    case Shape::Array:
        if (m_isView)
            disposeView(data);
        else
            disposeArrayHandle(data);
        return;
    case Shape::Refnum:
        disposeRefnum(data);
        return;
    case Shape::Variant:
        disposeVariant(data);
        return;
    // Must return here: a raw descriptor can carry the string or path code, and would otherwise
    // fall into the releases below.
    case Shape::Raw:
        return;
    case Shape::Leaf:
        break;
    }
    if (m_code == QL_TYPE_STRING) {
        // The slot is nulled afterwards, so disposing the same data again finds nothing to do.
        if (auto handle = load<UHandle>(data)) DSDisposeHandle(handle);
        store<UHandle>(data, nullptr);
    } else if (m_code == QL_TYPE_PATH) {
        auto path = load<PathRef*>(data);
        // Gets the address of the local copy, since the slot itself may be unaligned; the slot is
        // cleared separately below.
        if (path) FDestroyPath(&path);
        store<PathRef*>(data, nullptr);
    }
}

// Releases the elements and then the handle's block. The slot is cleared only on success: a handle
// the heap does not know is counted as rejected and stays in place.
void TypeDescriptor::disposeArrayHandle(uint8_t* slot) const {
    auto handle = load<UHandle>(slot);
    if (!handle) return;
    HostRuntime& host = HostRuntime::instance();
    uint32_t blockSize = 0;
    // An unknown handle is not ours to free, and its block cannot be trusted to read.
    if (host.checked(host.heap.sizeOf(handle, &blockSize)) != 0) return;
    // Done while the block is still allocated, because the elements' own handles and pointers can
    // only be read from it.
    if (m_element->ownsData()) {
        const ArrayLayout layout(*this);
        const int64_t n = layout.elementsInside(*handle, blockSize);
        for (int64_t i = 0; i < n; ++i)
            m_element->disposeOne(layout.element(*handle, i));
    }
    host.heap.dispose(handle);
    store<UHandle>(slot, nullptr);
}

// Frees the view's own block and nothing else: the elements it describes are not visited, even
// when their type owns data.
void TypeDescriptor::disposeView(uint8_t* slot) const {
    auto* view = load<NDimensionalSubArray*>(slot);
    if (!view) return;
    HostRuntime& host = HostRuntime::instance();
    if (host.checked(host.heap.disposePtr(view)) == 0) store<NDimensionalSubArray*>(slot, nullptr);
}

void TypeDescriptor::disposeRefnum(uint8_t* slot) const {
    if (m_kind != QL_REFNUM_KIND_DOTNET) return;
    const auto cookie = load<uint32_t>(slot);
    // Zero is the empty refnum, which init writes, so it is no misuse and needs no lookup.
    if (cookie == 0) return;
    // A cookie the library frees, or one it already released, is not the slot's to release.
    HostRuntime::instance().releaseCookie(cookie, CookieTable::Releaser::Host);
    // Cleared whether or not a cookie was released, unlike the array, view and variant slots,
    // which keep a value the host refused.
    store<uint32_t>(slot, 0);
}

void TypeDescriptor::disposeVariant(uint8_t* slot) const {
    auto* variant = load<QlVariant*>(slot);
    if (!variant) return;
    HostRuntime& host = HostRuntime::instance();
    // The true or false of destroy is turned into a code so that checked can count an unknown
    // variant as rejected.
    if (host.checked(host.variants.destroy(variant) ? 0 : QLRT_ERR_NOT_FOUND) == 0)
        store<QlVariant*>(slot, nullptr);
}

namespace {

// Size in bytes of a type that needs nothing but its code. Codes with parts or a maker of their
// own, such as clusters and arrays, give 0, which QLRTTypeNew takes as a refusal.
int32_t leafSize(int32_t code) {
    switch (code) {
    case QL_TYPE_I8:
    case QL_TYPE_U8:
    case QL_TYPE_BOOLEAN:
        return 1;
    case QL_TYPE_I16:
    case QL_TYPE_U16:
        return 2;
    case QL_TYPE_I32:
    case QL_TYPE_U32:
    case QL_TYPE_FLOAT32:
    case QL_TYPE_RECOGNISED:
        return 4;
    case QL_TYPE_I64:
    case QL_TYPE_U64:
    case QL_TYPE_FLOAT64:
        return 8;
    case QL_TYPE_STRING:
    case QL_TYPE_PATH:
    case QL_TYPE_SUBSTRING:
        return kPointerSize;
    default:
        return 0;
    }
}

bool knownRule(int32_t alignment) {
    return alignment == QLRT_ALIGN_NATURAL || alignment == QLRT_ALIGN_PACKED;
}

// The bit trick keeps the lowest set bit, the largest power of two that divides size: 12 gives 4,
// 6 gives 2, and 16 gives 16, cut to 8. Size must be at least 1, since 0 would give an alignment
// of 0.
int32_t naturalAlign(int32_t size) {
    return std::min<int32_t>(size & -size, 8);
}

// Runs body and turns an exception into an empty result, here a null descriptor. The callers are
// noexcept C functions, where an exception that got out would end the process.
template <typename F> auto guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return {};
    }
}

} // namespace
} // namespace qlrt

using qlrt::TypeDescriptor;

extern "C" {

IqlTypeDescriptor* QLRTTypeNew(int32_t typeCode, int32_t alignment) noexcept {
    const int32_t size = qlrt::leafSize(typeCode);
    if (size == 0 || !qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        const int32_t align = alignment == QLRT_ALIGN_PACKED ? 1 : qlrt::naturalAlign(size);
        return TypeDescriptor::makeLeaf(typeCode, size, align)->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewRaw(int32_t typeCode, int32_t size, int32_t alignment) noexcept {
    // Raw types are bounded to 1 to 4096 bytes, while the type code is taken as given, without a
    // look at leafSize.
    if (size < 1 || size > 4096 || !qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        const int32_t align = alignment == QLRT_ALIGN_PACKED ? 1 : qlrt::naturalAlign(size);
        return TypeDescriptor::makeRaw(typeCode, size, align)->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewCluster(int32_t count, IqlTypeDescriptor* const* elements,
                                      int32_t alignment) noexcept {
    // A null element list is accepted when count is 0, which makes an empty cluster.
    if (count < 0 || (count > 0 && !elements) || !qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        std::vector<TypeDescriptor*> parts;
        for (int32_t i = 0; i < count; ++i) {
            TypeDescriptor* part = TypeDescriptor::find(elements[i]);
            // One unknown element refuses the whole cluster. No references have been taken yet, so
            // there is nothing to give back, and the caller's own references stay the caller's in
            // either case.
            if (!part) return nullptr;
            parts.push_back(part);
        }
        return TypeDescriptor::makeCluster(std::move(parts), alignment == QLRT_ALIGN_PACKED)->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewTimestamp(int32_t alignment) noexcept {
    if (!qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        return TypeDescriptor::makeTimestamp(alignment == QLRT_ALIGN_PACKED)->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewMeasure(int32_t kind, IqlTypeDescriptor* cluster) noexcept {
    // Timestamps have their own maker, since they carry no cluster. There is no alignment
    // parameter because the cluster brings its own.
    if (kind == QL_MEASURE_KIND_TIMESTAMP) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        TypeDescriptor* found = TypeDescriptor::find(cluster);
        if (!found || found->code() != QL_TYPE_CLUSTER) return nullptr;
        return TypeDescriptor::makeMeasure(kind, found)->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewArray(IqlTypeDescriptor* element, int32_t rank, int32_t isView,
                                    int32_t readOnly, int32_t alignment) noexcept {
    // Rank 0 and QLRT_MAX_RANK itself are both accepted.
    if (rank < 0 || rank > QLRT_MAX_RANK || !qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        TypeDescriptor* found = TypeDescriptor::find(element);
        if (!found) return nullptr;
        return TypeDescriptor::makeArray(found, rank, isView != 0, readOnly != 0,
                                         alignment == QLRT_ALIGN_PACKED)
            ->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewRefnum(int32_t kind, QLContext* context, int32_t alignment) noexcept {
    if (!qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        return TypeDescriptor::makeRefnum(kind, context, alignment == QLRT_ALIGN_PACKED)->asInterface();
    });
}

IqlTypeDescriptor* QLRTTypeNewVariant(int32_t alignment) noexcept {
    if (!qlrt::knownRule(alignment)) return nullptr;
    return qlrt::guarded([&]() -> IqlTypeDescriptor* {
        return TypeDescriptor::makeVariant(alignment == QLRT_ALIGN_PACKED)->asInterface();
    });
}

uint32_t QLRTTypeRelease(IqlTypeDescriptor* td) noexcept {
    // Looked up first, so a pointer that is no live descriptor is counted as rejected and not
    // dereferenced. It returns 0, as the release of a last reference does.
    TypeDescriptor* found = TypeDescriptor::find(td);
    if (!found) {
        qlrt::HostRuntime::instance().noteRejected();
        return 0;
    }
    return found->release();
}

int32_t QLRTTypeFailOperation(IqlTypeDescriptor* td, int32_t slot, int32_t result) noexcept {
    // Slots 1 to 3 are refused: AddRef and Release return counts, not error codes, and the
    // reserved slot fails anyway. A bad slot number is reported before the descriptor is looked
    // up, so it does not count as a rejected object.
    if (slot != 0 && (slot < 4 || slot >= TypeDescriptor::kSlots)) return QLRT_ERR_ARG;
    TypeDescriptor* found = TypeDescriptor::find(td);
    if (!found) return qlrt::HostRuntime::instance().checked(QLRT_ERR_NOT_FOUND);
    found->failSlot(slot, result);
    return 0;
}

int64_t QLRTTypeLiveReferences(void) noexcept {
    return TypeDescriptor::liveReferences();
}

} // extern "C"
