#include "HostData.h"

#include <algorithm>
#include <cstring>

namespace qlfuzz {
namespace {

constexpr std::int32_t kMaxElements = 64;
// Something that is not a host object: the host's tables refuse it.
std::uint8_t g_notAHostObject[64];

template <typename T> void store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}
template <typename T> T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint8_t* aligned(IqlTypeDescriptor* td, std::uint8_t* address) {
    void* out = address;
    td->lpVtbl->AlignData(td, address, &out);
    return static_cast<std::uint8_t*>(out);
}

// Codes whose slot holds a pointer or handle: a raw descriptor claiming one gets a null slot, since the
// library would follow whatever else it held.
bool holdsPointer(std::int32_t code) {
    return code == QL_TYPE_STRING || code == QL_TYPE_PATH || code == QL_TYPE_SUBSTRING ||
           code == QL_TYPE_ARRAY || code == QL_TYPE_ARRAY_RO || code == QL_TYPE_VARIANT;
}

// Row-major index walk over sizes; false after the last index.
bool nextIndex(std::vector<std::int32_t>& index, const std::vector<std::int32_t>& sizes) {
    for (std::size_t d = index.size(); d-- > 0;) {
        if (++index[d] < sizes[d]) return true;
        index[d] = 0;
    }
    return false;
}

std::int64_t countOf(const std::vector<std::int32_t>& sizes) {
    std::int64_t n = 1;
    for (std::int32_t s : sizes)
        n *= s;
    return n;
}

// Sizes the count rule refuses (or, for views, that hold nothing), written over honest ones: the library
// must then read no element, whatever the sizes claim. A handle's block keeps its elements and what they
// own, which the host releases whatever the sizes say, except sizes that claim no element at all.
void lieAboutSizes(FuzzInput& in, std::vector<std::int32_t>& sizes, bool mayClaimNone) {
    if (sizes.empty()) return;
    const std::size_t dim = in.below(static_cast<std::uint32_t>(sizes.size()));
    switch (in.below(mayClaimNone ? 4 : 3)) {
    case 0: // negative
        sizes[dim] = -1 - static_cast<std::int32_t>(in.u32() & 0x7FFFFFFF);
        break;
    case 1: // one size past the bit-length limit
        sizes[dim] = static_cast<std::int32_t>(0x20000000u | (in.u32() & 0x5FFFFFFFu));
        break;
    case 2: // sizes that fit alone, not together
        for (std::int32_t& size : sizes)
            size = 0x8000 + static_cast<std::int32_t>(in.below(0x8000));
        if (sizes.size() == 1) sizes[0] = 0x7FFFFFFF;
        break;
    default: // nothing at all, however large the others
        for (std::int32_t& size : sizes)
            size = static_cast<std::int32_t>(in.u32() & 0x7FFFFFFF);
        sizes[dim] = 0;
        break;
    }
}

} // namespace

std::uint8_t* ScratchArena::take(std::size_t bytes) {
    const std::size_t units = bytes / sizeof(std::max_align_t) + 2;
    m_blocks.push_back(std::make_unique<std::max_align_t[]>(units));
    std::memset(m_blocks.back().get(), 0, units * sizeof(std::max_align_t));
    return reinterpret_cast<std::uint8_t*>(m_blocks.back().get());
}

HostData::HostData(FuzzInput& in, const QLAppDomainSetup& table, const HostType& type)
    : m_in(&in), m_table(&table), m_type(type) {
    // Room beyond the declared size: a descriptor that lies about its size must not make the harness itself
    // the culprit.
    m_slot = m_arena.take(static_cast<std::size_t>(std::max(type.size, 0)) + 32);
    fill(type, m_slot);
}

HostData::HostData(const HostType& type) : m_type(type) {
    m_slot = m_arena.take(static_cast<std::size_t>(std::max(type.size, 0)) + 32);
}

HostData::~HostData() {
    release();
}

void HostData::release() {
    if (m_released) return;
    m_released = true;
    IqlTypeDescriptor* td = m_type.td;
    if (m_type.kind == HostType::Kind::Raw)
        releaseAsCode(m_type.code, m_slot);
    else if (m_type.size > 0)
        td->lpVtbl->DisposeData(td, m_slot, m_slot + m_type.size);
    for (auto& [element, at] : m_viewElements)
        if (element->size > 0) element->td->lpVtbl->DisposeData(element->td, at, at + element->size);
    for (std::uint32_t cookie : m_cookies) {
        QLRTCookieEntry entry;
        if (QLRTLookupCookie(cookie, &entry) == 0) DNReleaseCookie(cookie); // closes the object id too
    }
}

// What the library may have written into a raw slot, released as its code says.
void HostData::releaseAsCode(std::int32_t code, std::uint8_t* at) {
    switch (code) {
    case QL_TYPE_STRING:
        DSDisposeHandle(load<UHandle>(at));
        break;
    case QL_TYPE_PATH: {
        auto* path = load<PathRef*>(at);
        FDestroyPath(&path);
        break;
    }
    case QL_TYPE_VARIANT:
        QlVariantDestroy(load<QlVariant*>(at));
        break;
    default:
        break;
    }
}

void HostData::fill(const HostType& type, std::uint8_t* at) {
    using Kind = HostType::Kind;
    switch (type.kind) {
    case Kind::Number:
    case Kind::Boolean:
    case Kind::Timestamp:
        fillNumber(type, at);
        break;
    case Kind::Raw:
        if (!holdsPointer(type.code)) fillNumber(type, at);
        break;
    case Kind::String:
        fillString(at);
        break;
    case Kind::Path:
        fillPath(at);
        break;
    case Kind::SubString:
        fillSubString(at);
        break;
    case Kind::Array:
        if (type.isView)
            fillArrayView(type, at);
        else
            fillArrayHandle(type, at);
        break;
    case Kind::Cluster:
        fillCluster(type, at);
        break;
    case Kind::Measure:
        fillCluster(*type.parts[0], at);
        break;
    case Kind::Refnum:
        fillRefnum(type, at);
        break;
    case Kind::Variant:
        fillVariant(at);
        break;
    case Kind::Recognised:
        break;
    }
}

void HostData::fillNumber(const HostType& type, std::uint8_t* at) {
    m_in->fill(at, static_cast<std::size_t>(std::max(type.size, 0)));
}

void HostData::fillString(std::uint8_t* at) {
    if (m_in->oneIn(5)) return; // a null handle: the empty string
    const std::uint32_t length = m_in->below(m_in->oneIn(8) ? 4096 : 24);
    UHandle handle = DSNewHandle(length + 4);
    if (!handle) return;
    std::int32_t count = static_cast<std::int32_t>(length);
    if (m_in->oneIn(8)) count = -1 - static_cast<std::int32_t>(m_in->u32() & 0x7FFFFFFF);
    store(*handle, count);
    m_in->fill(*handle + 4, length); // any bytes: bad UTF-8 included
    store(at, handle);
}

void HostData::fillPath(std::uint8_t* at) {
    switch (m_in->below(4)) {
    case 0:
        return; // null
    case 1:
        store(at, static_cast<void*>(g_notAHostObject));
        return;
    default: {
        std::vector<std::uint8_t> text(m_in->below(16));
        m_in->fill(text.data(), text.size());
        for (std::uint8_t& b : text)
            if (!b) b = '/'; // a path's text holds no zero byte
        PathRef* path = nullptr;
        if (FTextToPath(text.data(), static_cast<std::int32_t>(text.size()), &path) == 0) store(at, path);
    }
    }
}

void HostData::fillSubString(std::uint8_t* at) {
    if (m_in->oneIn(5)) return; // null record
    auto* record = reinterpret_cast<QLSubStringRec*>(m_arena.take(sizeof(QLSubStringRec)));
    const std::uint32_t length = m_in->below(32);
    std::uint8_t* text = m_arena.take(length);
    m_in->fill(text, length);
    record->text = text;
    record->length = static_cast<std::int32_t>(length);
    switch (m_in->below(6)) {
    case 0:
        record->length = -1 - static_cast<std::int32_t>(m_in->u32() & 0x7FFFFFFF);
        break;
    case 1:
        record->text = nullptr;
        break;
    default:
        break;
    }
    store(at, record);
}

std::vector<std::int32_t> HostData::chooseSizes(std::int32_t rank) {
    static constexpr std::int32_t kSizes[] = {1, 1, 2, 3, 0, 4};
    std::vector<std::int32_t> sizes(static_cast<std::size_t>(rank));
    for (std::int32_t& size : sizes)
        size = kSizes[m_in->below(6)];
    // Keep the honest arrays small: the interest is in their shapes, not their bulk.
    while (countOf(sizes) > kMaxElements)
        *std::max_element(sizes.begin(), sizes.end()) /= 2;
    return sizes;
}

void HostData::fillArrayHandle(const HostType& type, std::uint8_t* at) {
    if (m_in->oneIn(5)) return; // a null handle: an empty array
    std::vector<std::int32_t> sizes = chooseSizes(type.rank);
    UHandle handle = nullptr;
    if (QLRTArrayNew(type.td, type.rank ? sizes.data() : nullptr, &handle) != 0) return;
    store(at, handle);
    const HostType& element = *type.parts[0];
    if (countOf(sizes) > 0) {
        std::vector<std::int32_t> index(sizes.size(), 0);
        do {
            if (auto* address = static_cast<std::uint8_t*>(QLRTArrayElement(handle, type.td, index.data())))
                fill(element, address);
        } while (nextIndex(index, sizes));
    }
    if (type.rank > 0 && m_in->oneIn(4)) {
        lieAboutSizes(*m_in, sizes, false);
        std::memcpy(*handle, sizes.data(), 4 * sizes.size());
        m_claimsHuge = true;
    }
}

void HostData::fillArrayView(const HostType& type, std::uint8_t* at) {
    if (m_in->oneIn(5)) return; // a null record: an empty array
    const HostType& element = *type.parts[0];
    std::vector<std::int32_t> sizes = chooseSizes(type.rank);
    const std::uint32_t layout = m_in->below(4);
    // Elements 8 bytes apart at most layouts; at the last, exactly the element's own width apart, the
    // layout of a handle's block, which numbers move as one block when the distances say so (only for
    // widths that keep every element aligned, so that no two overlap).
    const std::int32_t width = std::max(element.size, 0);
    const bool exact = layout == 3 && (width == 1 || width == 2 || width == 4 || width == 8);
    const std::int32_t stride = exact ? width : (width + 7) / 8 * 8;
    const std::uint32_t dense = layout == 3 ? m_in->below(3) : 0;
    std::vector<std::int32_t> distances(sizes.size());
    std::int32_t step = stride;
    for (std::size_t d = sizes.size(); d-- > 0;) {
        distances[d] = step;
        // Rows one element longer than they hold: dense within a row, not across rows.
        const std::int32_t pad = dense == 1 && d + 1 == sizes.size() ? 1 : 0;
        step *= std::max(sizes[d], 1) + pad;
    }
    std::uint8_t* base = m_arena.take(static_cast<std::size_t>(step) + 16);
    std::uint8_t* data = base;
    switch (layout) {
    case 0: // walking backwards from the last element
        for (std::size_t d = 0; d < sizes.size(); ++d) {
            data += static_cast<std::ptrdiff_t>(std::max(sizes[d] - 1, 0)) * distances[d];
            distances[d] = -distances[d];
        }
        break;
    case 1: // one dimension that repeats the same elements
        if (!sizes.empty()) distances[m_in->below(static_cast<std::uint32_t>(sizes.size()))] = 0;
        break;
    case 3: // dense, but a dimension of one element, never stepped, may claim any distance
        if (dense == 2)
            for (std::size_t d = 0; d < sizes.size(); ++d)
                if (sizes[d] == 1) distances[d] = static_cast<std::int32_t>(m_in->u32());
        break;
    default:
        break;
    }
    NDimensionalSubArray* view = QLRTViewNew(type.td, data, sizes.data(), distances.data());
    if (!view) return;
    store(at, view);
    if (countOf(sizes) > 0) {
        std::vector<std::int32_t> index(sizes.size(), 0);
        do {
            auto* address = static_cast<std::uint8_t*>(QLRTViewElement(view, type.td, index.data()));
            if (!address || !m_filled.insert(address).second) continue;
            fill(element, address);
            m_viewElements.emplace_back(&element, address);
        } while (nextIndex(index, sizes));
    }
    if (type.rank > 0 && m_in->oneIn(4)) {
        lieAboutSizes(*m_in, sizes, true);
        for (std::size_t d = 0; d < sizes.size(); ++d)
            view->dims[d].size = sizes[d];
        m_claimsHuge = true;
    }
}

void HostData::fillCluster(const HostType& cluster, std::uint8_t* at) {
    std::uint8_t* address = at;
    for (const HostType* element : cluster.parts) {
        address = aligned(element->td, address);
        fill(*element, address);
        address += std::max(element->size, 0);
    }
}

void HostData::fillRefnum(const HostType& type, std::uint8_t* at) {
    if (type.refnumKind != QL_REFNUM_KIND_DOTNET || m_in->oneIn(4)) {
        store(at, m_in->u32()); // opaque, or a cookie the host never issued
        return;
    }
    if (m_in->oneIn(4)) return; // 0: no object
    const std::int32_t id = newObjectId();
    if (!id) return;
    std::uint32_t cookie = 0;
    if (DNAllocCookieForObject(1, id, m_in->oneIn(2) ? 1 : 0, &cookie) != 0) {
        m_table->DNCloseInstance(id, 0);
        return;
    }
    m_cookies.push_back(cookie);
    store(at, cookie);
}

void HostData::fillVariant(std::uint8_t* at) {
    switch (m_in->below(3)) {
    case 0:
        return; // null
    case 1:
        store(at, static_cast<void*>(g_notAHostObject));
        return;
    default:
        store(at, QLRTNewVariant(m_in->below(32)));
    }
}

// The object behind a live cookie: a boxed Int32 made through the conversion entry itself.
std::int32_t HostData::newObjectId() {
    IqlTypeDescriptor* td = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    std::int32_t value = static_cast<std::int32_t>(m_in->u32());
    std::int32_t id = 0;
    LStr** error = nullptr;
    m_table->DNConvertToDNType(&value, td, nullptr, nullptr, &id, &error);
    if (error) DSDisposeHandle(reinterpret_cast<UHandle>(error));
    QLRTTypeRelease(td);
    return id;
}

} // namespace qlfuzz
