// The exported C functions of the reference host: argument checks and failure codes here, state in
// HostRuntime's tables.
#include "qlrt.h"

#include "EventSlot.h"
#include "HostRuntime.h"
#include "LibraryAnnouncement.h"
#include "TypeDescriptors.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

using qlrt::EventSlot;
using qlrt::HostHeap;
using qlrt::HostRuntime;
using qlrt::TypeDescriptor;

// Each export must be usable as the library's typedef for it, or binding by name would call it wrongly.
#define QLRT_CHECK_SIGNATURE(name)                                                                           \
    static_assert(std::is_convertible_v<decltype(&name), QLFn##name>, #name " differs from QLFn" #name)
// Function pointers convert when return and parameter types are identical; the one difference let
// through is a dropped noexcept.
QLRT_CHECK_SIGNATURE(EventCallbackVICall);
QLRT_CHECK_SIGNATURE(MilliSecs);
QLRT_CHECK_SIGNATURE(GetQLVariantTDForDotNet);
QLRT_CHECK_SIGNATURE(DNGetClassInstanceFromCookie);
QLRT_CHECK_SIGNATURE(DSDisposeHandle);
QLRT_CHECK_SIGNATURE(PathToCString);
QLRT_CHECK_SIGNATURE(FIsAPath);
QLRT_CHECK_SIGNATURE(DSDisposePtr);
QLRT_CHECK_SIGNATURE(MoveBlock);
QLRT_CHECK_SIGNATURE(DSNewHandle);
QLRT_CHECK_SIGNATURE(FEmptyPath);
QLRT_CHECK_SIGNATURE(FTextToPath);
QLRT_CHECK_SIGNATURE(FDestroyPath);
QLRT_CHECK_SIGNATURE(DNAllocCookieForObject);
QLRT_CHECK_SIGNATURE(InitQlVarToDNTypeAndGetContents);
QLRT_CHECK_SIGNATURE(DNReleaseCookie);
QLRT_CHECK_SIGNATURE(QlVariantDestroy);
QLRT_CHECK_SIGNATURE(DSNewHClr);
QLRT_CHECK_SIGNATURE(DSSetHSzClr);
QLRT_CHECK_SIGNATURE(DSSetHandleSize);
QLRT_CHECK_SIGNATURE(Min);
#undef QLRT_CHECK_SIGNATURE

namespace {

// Nothing may unwind into a C caller. Allocation is what can realistically throw, so a caught exception
// answers as running out of memory does.
template <typename R, typename F> R guarded(R onFailure, F&& body) noexcept {
    // R is deduced from onFailure, so exports that answer a pointer name it themselves: a bare
    // nullptr would make R std::nullptr_t.
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

// Chosen when just a body is passed. A failure ends here silently, so it suits exports that have
// no result to report it with.
template <typename F> void guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

HostRuntime& host() {
    return HostRuntime::instance();
}

// The decoded slot index of event, when it has a data area to answer into; else null.
QLRTEventParam* eventParam(QLRTEvent* event, int32_t index) {
    // The range test comes before the indexing: with numParams 3, indexes 0 to 2 pass. Both slot
    // functions rely on this check before they build an EventSlot for changing the record.
    if (event == nullptr || event->params == nullptr || index < 0 || index >= event->numParams)
        return nullptr;
    QLRTEventParam* param = &event->params[index];
    return EventSlot(param->record).hasDataArea() ? param : nullptr;
}

} // namespace

extern "C" {

UHandle DSNewHandle(uint32_t size) noexcept {
    return guarded<UHandle>(nullptr, [&] { return host().heap.newHandle(size, HostHeap::Fill::Pattern); });
}

UHandle DSNewHClr(uint32_t size) noexcept {
    return guarded<UHandle>(nullptr, [&] { return host().heap.newHandle(size, HostHeap::Fill::Zero); });
}

int32_t DSSetHandleSize(UHandle h, uint32_t size) noexcept {
    // The heap's code passes through checked, where a refusal for an unknown handle is counted as
    // misuse.
    return guarded(QLRT_ERR_MEMORY,
                   [&] { return host().checked(host().heap.resize(h, size, HostHeap::Fill::Pattern)); });
}

int32_t DSSetHSzClr(UHandle h, uint32_t size) noexcept {
    return guarded(QLRT_ERR_MEMORY,
                   [&] { return host().checked(host().heap.resize(h, size, HostHeap::Fill::Zero)); });
}

int32_t DSDisposeHandle(UHandle h) noexcept {
    return guarded(QLRT_ERR_MEMORY, [&] { return host().checked(host().heap.dispose(h)); });
}

int32_t DSDisposePtr(void* p) noexcept {
    return guarded(QLRT_ERR_MEMORY, [&] { return host().checked(host().heap.disposePtr(p)); });
}

void MoveBlock(const void* source, void* destination, uint32_t n) noexcept {
    // memmove may not be given a null pointer even for zero bytes, hence the early return. Both
    // areas must hold n bytes; the sizes are not looked up.
    if (n == 0 || source == nullptr || destination == nullptr) return;
    std::memmove(destination, source, n);
}

int32_t Min(int32_t a, int32_t b) noexcept {
    return b < a ? b : a;
}

uint32_t MilliSecs(void) noexcept {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so after 4294967295 comes 0. A start of 4294967290 and an
    // end of 4 still differ by 10 in unsigned arithmetic.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int32_t FIsAPath(PathRef* path) noexcept {
    // Asking is no misuse, so a path that is not live answers 0 without being counted, unlike in
    // PathToCString.
    return guarded(0, [&] { return path != nullptr && host().paths.isLive(path) ? 1 : 0; });
}

UHandle PathToCString(PathRef* path) noexcept {
    return guarded<UHandle>(nullptr, [&]() -> UHandle {
        auto text = host().paths.text(path);
        if (!text) {
            host().noteRejected();
            return nullptr;
        }
        // The zero fill supplies the terminator: "abc" gets 4 bytes, three are copied and the
        // fourth stays 0. An empty path gets a block of one zero byte.
        UHandle h = host().heap.newHandle(static_cast<uint32_t>(text->size() + 1), HostHeap::Fill::Zero);
        if (h != nullptr) std::memcpy(*h, text->data(), text->size());
        return h;
    });
}

int32_t FTextToPath(const uint8_t* text, int32_t byteCount, PathRef** path) noexcept {
    // The negative count must be refused before the cast to size_t below, which would turn it into
    // a huge length. Null text is accepted with a count of 0.
    if (path == nullptr || byteCount < 0 || (text == nullptr && byteCount > 0)) return QLRT_ERR_ARG;
    const std::string_view view(reinterpret_cast<const char*>(text), static_cast<size_t>(byteCount));
    // A zero byte would cut the text short wherever it is used as a C string, so it cannot name a path.
    if (view.find('\0') != std::string_view::npos) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        *path = host().paths.create(view);
        return 0;
    });
}

PathRef* FEmptyPath(PathRef* path) noexcept {
    return guarded<PathRef*>(nullptr, [&]() -> PathRef* {
        // A live path is emptied in place, so the caller's pointer stays good; null gets a new
        // path instead.
        if (path == nullptr) return host().paths.create({});
        if (host().paths.clear(path)) return path;
        host().noteRejected();
        return nullptr;
    });
}

void FDestroyPath(PathRef** path) noexcept {
    if (path == nullptr || *path == nullptr) return;
    guarded([&] {
        // The caller's variable is cleared after a successful destroy, so a refused pointer stays
        // as it was.
        if (host().paths.destroy(*path))
            *path = nullptr;
        else
            host().noteRejected();
    });
}

int32_t QlVariantDestroy(QlVariant* variant) noexcept {
    if (variant == nullptr) return 0;
    return guarded(QLRT_ERR_MEMORY,
                   [&] { return host().checked(host().variants.destroy(variant) ? 0 : QLRT_ERR_NOT_FOUND); });
}

int32_t InitQlVarToDNTypeAndGetContents(int32_t domain, QLTypeInfo* typeInfo, QlVariant** variant,
                                        IqlTypeDescriptor** td, void** data) noexcept {
    // Cleared ahead of the argument check, so that every failure below leaves null in whichever
    // outputs were given.
    if (td != nullptr) *td = nullptr;
    if (data != nullptr) *data = nullptr;
    if (typeInfo == nullptr || variant == nullptr || td == nullptr || data == nullptr) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        qlrt::VariantType type;
        type.domain = domain;
        TypeDescriptor* content = host().variantTypes.contentFor(*typeInfo, type);
        // Returns before takeInjectedFailure, so an unsupported type uses up no pending failure.
        if (content == nullptr) return QLRT_ERR_UNSUPPORTED;
        qlrt::VariantContent area(content); // owns the reference from here
        if (host().heap.takeInjectedFailure()) return QLRT_ERR_MEMORY;
        // The address has to come from the variant: a small value such as an Int32 lies inside the
        // content object, so area.data() would point into this local, which is gone after the
        // return.
        uint8_t* slot = nullptr; // where the area lies once the variant holds it
        if (*variant == nullptr) {
            *variant = host().variants.create(std::move(type), std::move(area));
            slot = (*variant)->content.data();
        } else {
            // An unknown variant answers null here; the content moved into the call is then
            // released with its parameter, and *variant keeps its value.
            slot = host().variants.retype(*variant, std::move(type), std::move(area));
            if (slot == nullptr) return host().checked(QLRT_ERR_NOT_FOUND);
        }
        // The area's reference now belongs to the variant, so the caller needs one of its own. The
        // raw pointer outlived the move because the variant keeps the descriptor alive.
        content->addRef();
        *td = content->asInterface();
        *data = slot;
        return 0;
    });
}

int32_t GetQLVariantTDForDotNet(IqlTypeDescriptor** td) noexcept {
    if (td == nullptr) return QLRT_ERR_ARG;
    *td = nullptr;
    // The failure code is negative here, unlike the QLRT_ERR_ codes of the neighbouring exports.
    // *td is already null should makeVariant throw; otherwise its one reference passes to the
    // caller.
    return guarded(QLRT_E_OUTOFMEMORY, [&] {
        if (host().heap.takeInjectedFailure()) return QLRT_E_OUTOFMEMORY;
        *td = TypeDescriptor::makeVariant(false)->asInterface();
        return 0;
    });
}

int32_t DNAllocCookieForObject(int32_t domain, int32_t objectId, int32_t hostFrees,
                               uint32_t* cookie) noexcept {
    // Object id 0 is refused before an injected failure is taken, so a bad call leaves the pending
    // count alone.
    if (cookie == nullptr || objectId == 0) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        if (host().heap.takeInjectedFailure()) return QLRT_ERR_MEMORY;
        *cookie = host().cookies.issue(QLRTCookieEntry{domain, objectId, hostFrees != 0 ? 1 : 0});
        return 0;
    });
}

int32_t DNReleaseCookie(uint32_t cookie) noexcept {
    // Goes through the host rather than the cookie table alone, since releasing may also have to
    // close the object in its domain.
    return guarded(QLRT_ERR_MEMORY,
                   [&] { return host().checked(host().releaseCookie(cookie) ? 0 : QLRT_ERR_NOT_FOUND); });
}

int32_t DNGetClassInstanceFromCookie(QLContext* /*ctx*/, uint32_t cookie, int32_t* ignored,
                                     int32_t* objectId) noexcept {
    if (objectId == nullptr) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        auto entry = host().cookies.find(cookie);
        // Returned without checked, which keeps this lookup out of the rejected count.
        if (!entry) return QLRT_ERR_NOT_FOUND;
        *objectId = entry->objectId;
        if (ignored != nullptr) *ignored = 0;
        return 0;
    });
}

int32_t EventCallbackVICall(uint8_t* eventRecord) noexcept {
    if (eventRecord == nullptr) return QLRT_ERR_ARG;
    // The handler's result comes back unchanged, so a handler that returns 2 cannot be told from
    // QLRT_ERR_MEMORY.
    return guarded(QLRT_ERR_MEMORY, [&] { return host().events.deliver(eventRecord); });
}

int32_t QLRTRegisterEventVI(void* viReference, uint32_t flags, QLRTEventHandler handler,
                            void* user) noexcept {
    if (handler == nullptr) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        host().events.registerHandler(viReference, qlrt::EventRegistration{flags, handler, user});
        return 0;
    });
}

int32_t QLRTUnregisterEventVI(void* viReference) noexcept {
    // No checked here: removing a registration that does not exist is not counted as rejected.
    return guarded(QLRT_ERR_MEMORY,
                   [&] { return host().events.unregisterHandler(viReference) ? 0 : QLRT_ERR_NOT_FOUND; });
}

int32_t QLRTEventAnswer(QLRTEvent* event, int32_t index, IqlTypeDescriptor* td, const void* value,
                        uint32_t size) noexcept {
    QLRTEventParam* param = eventParam(event, index);
    // Refusals up to here and at fitsDataArea leave the slot untouched. size is the count of bytes
    // to copy, so it is tested apart from whether td's type fits: 8 passes, 9 does not.
    if (param == nullptr || td == nullptr || value == nullptr || size == 0 || size > EventSlot::kDataAreaSize)
        return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        if (!EventSlot::fitsDataArea(td)) return QLRT_ERR_ARG;
        const EventSlot slot(param->record);
        slot.answer(td, value, size);
        // Must follow answer: the decoded slot may still point into the variant that answer has
        // just released.
        slot.describe(*param);
        return 0;
    });
}

int32_t QLRTEventClearSlot(QLRTEvent* event, int32_t index) noexcept {
    QLRTEventParam* param = eventParam(event, index);
    if (param == nullptr) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        const EventSlot slot(param->record);
        slot.clear();
        // Describing again drops the decoded pointers to the data that clear released.
        slot.describe(*param);
        return 0;
    });
}

void QLRTAttachDomain(int32_t domain, const QLAppDomainSetup* setup) noexcept {
    // The table is attached before the announcement, so it is in place if the library reacts to
    // the latter at once.
    guarded([&] { host().domains.attach(domain, setup); });
    // A library loaded after this host started learns of it here, when the host takes its first table.
    qlrt::LibraryAnnouncement::announce();
}

QLRTCounters QLRTGetCounters(void) noexcept {
    // A failure gives all zeros, which a test cannot tell from a host with nothing live.
    return guarded(QLRTCounters{}, [] { return host().counters(); });
}

void QLRTFailNextAllocations(int32_t n) noexcept {
    // Runs without guarded, so failNext must not throw: an exception leaving a noexcept function
    // ends the process.
    host().heap.failNext(n);
}

void QLRTSetEventCallback(QLRTEventCallback fn, void* user) noexcept {
    guarded([&] { host().events.set(fn, user); });
}

void* QLRTNewPtr(uint32_t size) noexcept {
    return guarded<void*>(nullptr, [&] { return host().heap.newPtr(size); });
}

QlVariant* QLRTNewVariant(uint32_t dataSize) noexcept {
    // The content has no descriptor, so destroying this variant frees the bytes without disposing
    // of anything stored in them. Up to 16 bytes lie inside the variant; more take a block.
    return guarded<QlVariant*>(
        nullptr, [&] { return host().variants.create(qlrt::VariantType{}, qlrt::VariantContent(dataSize)); });
}

int32_t QLRTVariantGetContent(QlVariant* variant, QLRTVariantContent* content) noexcept {
    if (variant == nullptr || content == nullptr) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        // An unknown variant leaves *content as it was and counts as rejected.
        return host().checked(host().variants.describe(variant, content) ? 0 : QLRT_ERR_NOT_FOUND);
    });
}

void QLRTRefuseVariantType(const char* typeName) noexcept {
    guarded([&] { host().variantTypes.refuse(typeName); });
}

int32_t QLRTGetHandleSize(UHandle h, uint32_t* size) noexcept {
    // Null arguments are left to sizeOf, and its code is returned without passing through checked.
    return guarded(QLRT_ERR_MEMORY, [&] { return host().heap.sizeOf(h, size); });
}

int32_t QLRTLookupCookie(uint32_t cookie, QLRTCookieEntry* entry) noexcept {
    if (entry == nullptr) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        // The entry is copied out, so later changes to the table do not show in *entry.
        auto found = host().cookies.find(cookie);
        if (!found) return QLRT_ERR_NOT_FOUND;
        *entry = *found;
        return 0;
    });
}

} // extern "C"
