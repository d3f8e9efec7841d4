#pragma once
// One raised event on its way to the host, from the sink's arguments to the host's answers. It owns what
// the dispatch makes (the variant descriptor's reference, a converter whose cookies it releases, the event
// record) and releases all of it, in that order, when it ends: nothing outlives a dispatch but the values
// read back.
#include "CallbackInfo.h"

#include "convert/QLConvert.h"
#include "convert/TypeDescriptorRef.h"

#include "quorlan110.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class EventDispatch {
  public:
    // The host's variant descriptor is taken here; without a descriptor run calls nobody. `appDomain` is the
    // number of the domain the event is raised in, nullopt when the domain is not served (run then fails
    // before the host is called).
    EventDispatch(const CallbackInfo& info, MonoObject* returnType,
                  std::optional<std::int32_t> appDomain) noexcept;
    ~EventDispatch();
    EventDispatch(const EventDispatch&) = delete;
    EventDispatch& operator=(const EventDispatch&) = delete;

    // Calls the host with `arguments` (object[] or null); with the reply flag and the host's success, the
    // host's answers replace elements of `arguments` and make the result. Null when there is none.
    MonoObject* run(MonoArray* arguments) noexcept;

  private:
    void prepare(MonoArray* arguments);
    QLEParamInfo* addSlot(std::size_t index);
    MonoObject* readAnswers(MonoArray* arguments);
    void releaseHostData() noexcept;
    // The host answers through descriptors and data; the record's shape and the blocks it points to are
    // this library's, whatever the host wrote over them.
    void restoreShape() noexcept;

    const CallbackInfo& m_info;
    MonoObject* m_returnType; // lives on the raising thread's stack with this dispatch
    bool m_returnsValue;
    TypeDescriptorRef m_variantTd;
    bool m_served;
    QLConvert m_converter;
    QLEventCbkInfo* m_record = nullptr;
    bool m_hostCalled = false;
    struct Shape {
        QLEParamInfo* slot;
        void* data;
        char16_t* typeName;
    };
    std::int32_t m_count = 0;
    QLEParamInfo** m_params = nullptr;
    std::vector<Shape> m_shape;
};

} // namespace ql
