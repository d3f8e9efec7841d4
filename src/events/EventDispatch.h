#pragma once
// One raised event on its way to the host, from the sink's arguments to the host's answers. It owns what
// the dispatch makes (the variant descriptor's reference, a converter whose cookies it releases, the event
// record) and releases all of it, in that order, when it ends: nothing outlives a dispatch but the values
// read back.
//
// The record, its parameter records and their data areas live inside the dispatch, on the raising thread's
// stack, when the event has no more than kInlineSlots of them: a dispatch then takes no heap memory for its
// record, an event raised from inside the host's callback gets a record of its own, and raisers on other
// threads share nothing. Larger events have their record from the C-runtime heap. Slots are named by the
// text kept per class (TypeNames), not by copies; the host only reads the names during the call.
#include "CallbackInfo.h"

#include "convert/QLConvert.h"
#include "convert/TypeDescriptorRef.h"

#include "quorlan110.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class EventRegistry;

class EventDispatch {
  public:
    // Every data area is this wide: any value of the host's variant type, or one answer of a concrete type.
    static constexpr std::size_t kDataAreaSize = 8;
    static constexpr std::size_t kInlineSlots = 8;

    // The host's variant descriptor is taken here (kept by `registry` for its domain); without a descriptor
    // run calls nobody. `registry` is that of the domain the event is raised in, null when the domain has
    // no registrations (run then fails before the host is called).
    EventDispatch(const CallbackInfo& info, MonoObject* returnType, EventRegistry* registry) noexcept;
    ~EventDispatch();
    EventDispatch(const EventDispatch&) = delete;
    EventDispatch& operator=(const EventDispatch&) = delete;

    // Calls the host with `arguments` (object[] or null); with the reply flag and the host's success, the
    // host's answers replace elements of `arguments` and make the result. Null when there is none.
    MonoObject* run(MonoArray* arguments) noexcept;

  private:
    // What this library put in a slot; the host answers through descriptors and data, so the rest is
    // restored after the call whatever the host wrote over it.
    struct Shape {
        QLEParamInfo* slot = nullptr;
        void* data = nullptr;
        char16_t* typeName = nullptr;
        bool ownsName = false; // a copy in COM task memory, for a class whose name is not kept
    };
    struct InlineRecord {
        QLEventCbkInfo record;
        QLEParamInfo* params[kInlineSlots + 1];
        QLEParamInfo slots[kInlineSlots];
        alignas(8) unsigned char data[kInlineSlots][kDataAreaSize];
    };

    void prepare(MonoArray* arguments);
    QLEventCbkInfo* newRecord(std::size_t arguments, std::size_t slots);
    QLEParamInfo* addSlot(std::size_t index);
    void nameSlot(std::size_t index, MonoClass* klass);
    MonoObject* readAnswers(MonoArray* arguments);
    void releaseHostData() noexcept;
    void restoreShape() noexcept;
    void releaseRecord() noexcept;

    const CallbackInfo& m_info;
    MonoObject* m_returnType; // lives on the raising thread's stack with this dispatch
    bool m_returnsValue;
    TypeDescriptorRef m_variantTd;
    bool m_served;
    QLConvert m_converter;
    QLEventCbkInfo* m_record = nullptr;
    bool m_inline = false;
    bool m_hostCalled = false;
    std::int32_t m_count = 0;
    QLEParamInfo** m_params = nullptr;
    Shape* m_shape = nullptr;
    std::size_t m_made = 0; // slots entered into the record so far, from 0
    std::array<Shape, kInlineSlots> m_inlineShape{};
    std::vector<Shape> m_heapShape;
    InlineRecord m_storage; // filled only as far as the event needs
};

} // namespace ql
