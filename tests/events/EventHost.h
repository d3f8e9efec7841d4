#pragma once
// What the event suites share: the fixture assembly of event sources, registration through the entry
// point, and raising through method calls, as a host does both.
#include "ObjectCalls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

HostAssembly& eventSources(); // EventSources.dll

// A new Events.Source.
std::int32_t newSource();

struct Registration {
    const char16_t* type = u"Events.Source";
    std::int32_t object = 0;
    const char16_t* event = u"Plain";
    void* vi = reinterpret_cast<void*>(1234);
    void* cookie = reinterpret_cast<void*>(5678);
    void* user = reinterpret_cast<void*>(42);
    std::uint32_t flags = 0;
    std::uint32_t eventType = 7;
    HostAssembly* assembly = &eventSources();
};
Reply registerEvent(bool reg, const Registration& r);

// Calls a raiser of Events.Source (a static one for target 0); the argument handles are released
// afterwards. The result's handle goes to `result` when given (the caller releases it), else it is released.
Reply raise(std::int32_t target, const char16_t* method, std::vector<Param> arguments,
            const char16_t* returnType = u"System.Void", std::int32_t* result = nullptr);
// The raiser's result as show() writes it, or "error CODE: TEXT".
std::string outcome(std::int32_t target, const char16_t* method, std::vector<Param> arguments,
                    const char16_t* returnType);
// Arguments by value, as new handles.
Param intArg(std::int32_t value);
Param textArg(const char16_t* value);

} // namespace qltest

#include "qlrt.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qltest {

// The text of one delivered slot as a test compares it: "empty" for an empty variant (a null one included),
// numbers and strings as they are, timestamps as seconds, .NET refnums as show() of the object behind the
// cookie.
std::string valueOf(const QLRTEventParam& param);

// One delivery as the host saw it.
struct Delivery {
    std::int32_t appDomain = 0;
    void* viReference = nullptr;
    std::int32_t kind = 0;
    std::int32_t eventType = 0;
    std::uint32_t timeStamp = 0;
    void* cookie = nullptr;
    void* userParameter = nullptr;
    std::vector<std::string> types;
    std::vector<std::string> values;
};

// A host callback VI registered for one VI reference: records every delivery, then answers through
// `answer` when one is set (its result is the callback's). The default domain is attached to the host, so
// cookies the library releases close their handles.
class EventRecorder {
  public:
    explicit EventRecorder(void* viReference, std::uint32_t flags = 0);
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;

    std::function<std::int32_t(QLRTEvent*)> answer;

    std::size_t count() const;
    std::vector<Delivery> deliveries() const;
    // Waits until `n` deliveries came, at most `limit`; whether they did.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit) const;

  private:
    static std::int32_t handler(QLRTEvent* event, void* user);

    void* m_viReference;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Delivery> m_deliveries;
};

// Host data answers: an Int32, and a new host string (owned by the slot once answered).
std::int32_t answerInt(QLRTEvent* event, std::int32_t index, std::int32_t value);
std::int32_t answerText(QLRTEvent* event, std::int32_t index, const std::string& text);
// A .NET refnum answer for the object behind a live handle; the handle goes with the cookie, which the
// library releases with the slot's data.
std::int32_t answerObject(QLRTEvent* event, std::int32_t index, std::int32_t objectId);

} // namespace qltest
