#pragma once
// What the object-runtime suites share: host records of the fixture and framework assemblies, the object
// entry points of the default domain's table with their error texts, and handles made and read in the
// default domain.
#include "HostAssembly.h"
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "core/ObjectId.h"
#include "quorlan110.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mono/metadata/object.h>

namespace qltest {

HostAssembly& runtimeFixture(); // RuntimeFixture.dll, by simple name and path
HostAssembly& corlib();

// One entry of a method call's parallel arrays; entry 0 is the return slot.
struct Param {
    HostAssembly* assembly;
    const char16_t* type;
    std::int32_t flags = 0;
    std::int32_t id = 0;
};
enum : std::int32_t { kInstance = 0, kStatic = 1, kOut = 2 };

// The class is in `classAssembly`, RuntimeFixture.dll unless named.
Reply invokeMethod(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* method,
                   std::vector<Param>& params, HostAssembly& classAssembly = runtimeFixture());
Reply createInstance(const char16_t* type, std::vector<std::int32_t>& flags, std::vector<std::int32_t>& ids,
                     std::int32_t* instance, HostAssembly& classAssembly = runtimeFixture());
Reply invokeProperty(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* name,
                     std::int32_t& value, HostAssembly& propertyAssembly, const char16_t* propertyType,
                     bool get);
Reply getSetField(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* name,
                  std::int32_t& value, bool get);

// Handles of the default domain (entered by the caller).
std::int32_t handleOf(MonoObject* object);
std::int32_t intHandle(std::int32_t value);
std::int32_t textHandle(const char16_t* value);
// A new Runtime.Widget made through the entry point.
std::int32_t newWidget();
// "Type: text" of the object behind a live id (ToString), "null" for 0; the handle stays live.
std::string show(std::int32_t id);
bool isLive(std::int32_t id);
void release(std::int32_t id);
// An id that was issued and released, so that it is stale.
std::int32_t staleId();

// A static int field of Runtime.Widget, read directly.
std::int32_t widgetStatic(const char* field);

// The leak check of the library, plus the handle table: no handle issued during a scenario may remain
// beyond `expected` more.
class HandleLeakCheck : public LeakCheck {
  public:
    HandleLeakCheck();
    void expectNoLeaks(std::int64_t expected = 0) const;

  private:
    std::int64_t m_handles;
};

} // namespace qltest
