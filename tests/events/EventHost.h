#pragma once
// What the event suites share: the fixture assembly of event sources, registration through the entry
// point, and raising through method calls, as a host does both.
#include "ObjectCalls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

Assembly& eventSources(); // EventSources.dll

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
    Assembly* assembly = &eventSources();
};
Reply registerEvent(bool reg, const Registration& r);

// Calls a raiser of Events.Source (or a static one with target 0) with Int32/String arguments by handle;
// the result's handle in `result` (released by the caller), 0 for void.
Reply raise(std::int32_t target, const char16_t* method, std::vector<Param> arguments,
            const char16_t* returnType = u"System.Void", std::int32_t* result = nullptr);

} // namespace qltest
