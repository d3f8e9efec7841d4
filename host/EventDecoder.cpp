/*
 * Turns a raw event record into the QLRTEvent a handler receives, in two passes over the
 * parameters: the first settles names and counts the text bytes still needed, the second describes
 * the slots and writes that text. The result points into the decoder's own storage, the kept names
 * and the record, so the decoder must outlive the handler's call.
 */
#include "EventDecoder.h"

#include "EventSlot.h"
#include "HostRuntime.h"
#include "Utf8.h"

#include <new>

namespace qlrt {

template <typename T, size_t N>
T* EventDecoder::storage(std::array<T, N>& inlineArea, std::unique_ptr<T[]>& heapArea, size_t n) {
    // Up to 8 parameters or 512 bytes of text stay inline; a ninth parameter moves the whole array
    // to the heap.
    if (n <= N) return inlineArea.data();
    if (HostRuntime::instance().heap.takeInjectedFailure()) throw std::bad_alloc();
    heapArea.reset(new T[n]());
    return heapArea.get();
}

bool EventDecoder::decode(QLEventCbkInfo* record) {
    m_event = QLRTEvent{};
    m_event.record = record;
    m_event.appDomain = record->appDomain;
    m_event.viReference = record->viReference;
    m_event.kind = record->kind;
    m_event.eventType = record->eventType;
    m_event.timeStamp = record->timeStamp;
    m_event.cookie = record->cookie;
    m_event.userParameter = record->userParameter;
    // A negative count is treated as no parameters.
    const size_t n = record->numParams > 0 ? static_cast<size_t>(record->numParams) : 0;
    auto slotRecord = [record](size_t i) { return record->params ? record->params[i] : nullptr; };
    auto typeName = [&](size_t i) -> const char16_t* {
        QLEParamInfo* p = slotRecord(i);
        return p ? p->typeName : nullptr;
    };
    try {
        TypeNameTable& names = HostRuntime::instance().typeNames;
        QLRTEventParam* params = storage(m_inlineParams, m_heapParams, n);
        // Kept names are used where they lie; only a name the table cannot keep is encoded here. A name new
        // to the table takes memory beyond the inline storage, so injected failures apply to it.
        size_t textBytes = 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string* kept = names.known(typeName(i));
            if (!kept && typeName(i)) {
                if (HostRuntime::instance().heap.takeInjectedFailure()) throw std::bad_alloc();
                kept = names.kept(typeName(i));
            }
            params[i].typeName = kept ? kept->c_str() : nullptr;
            // One byte more per name for its terminator: names of 3 and 5 bytes need 4 + 6 = 10.
            // The second pass must encode the same names, or it would overrun this sum.
            if (!kept) textBytes += utf8Encode(typeName(i), nullptr) + 1;
        }
        char* text = textBytes != 0 ? storage(m_inlineText, m_heapText, textBytes) : nullptr;
        for (size_t i = 0; i < n; ++i) {
            // Read before describe() gets the entry and set again after it, so the name stands
            // whatever describe() does to that field.
            const char* name = params[i].typeName;
            EventSlot(slotRecord(i)).describe(params[i]);
            if (name) {
                params[i].typeName = name;
                continue;
            }
            const size_t length = utf8Encode(typeName(i), text);
            text[length] = '\0';
            params[i].typeName = text;
            text += length + 1;
        }
        // Set only once every entry is filled: after a failure the event still shows no
        // parameters.
        m_event.numParams = static_cast<int32_t>(n);
        m_event.params = n != 0 ? params : nullptr;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace qlrt
