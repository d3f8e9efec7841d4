#pragma once
// The object runtime of one domain, owned by the domain's server: it keeps the domain's converter, its UI
// control table and the sink suffixes of its event registrations, and answers the object entry points.
// It lives as long as the domain; there is no teardown.
#include "ObjectId.h"
#include "SyncInvokeTable.h"

#include "convert/QLConvert.h"
#include "platform/GcHandle.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ql {

class DNRuntime {
  public:
    // In the domain it serves.
    explicit DNRuntime(std::int32_t appDomain);
    DNRuntime(const DNRuntime&) = delete;
    DNRuntime& operator=(const DNRuntime&) = delete;

    std::int32_t AppDomainId() const { return m_appDomain; }
    QLConvert& Converter() { return m_QLConvert; }

    // The host data as a .NET value in a new handle owned by the host; 0 for null data or a null value.
    ObjectId ConvertToDNType(void* data, IqlTypeDescriptor* td, MonoObject* type);
    // The handle's target into the host data (the descriptor's default for 0); with `free` the handle is
    // released and set to 0, also when the conversion fails.
    void ConvertToQLType(ObjectId& object, void* data, IqlTypeDescriptor* td, bool free);

  private:
    std::int32_t m_appDomain;
    mono::GcHandle m_asmBuilder; // the dynamic assembly of event sinks; empty until the first registration
    QLConvert m_QLConvert;       // QLFreesCookies stays true
    SyncInvokeTable m_syncInvokeTable;
    std::unordered_map<std::u16string, std::u16string> m_guidTable; // sink suffix of each live registration
    std::mutex m_guidTableLock;
};

} // namespace ql
