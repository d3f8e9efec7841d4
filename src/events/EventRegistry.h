#pragma once
// What a domain keeps of its event registrations: the number the domain is served under (a dispatch raised
// in the domain converts its data with it), the container of the domain's sinks, and the sink suffix of
// each live registration, and the host's variant descriptor while registrations live. Made at the domain's
// first registration, kept for the process's life.
#include "CallbackInfo.h"
#include "SinkAssembly.h"

#include "convert/TypeDescriptorRef.h"
#include "core/PerDomain.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <mono/metadata/object.h>

namespace ql {

class EventRegistry : public PerDomain<EventRegistry> {
  public:
    // Records the number its registrations come from.
    void serve(std::int32_t appDomain) noexcept;
    // The number recorded by the domain's registrations; nullopt before the first.
    std::optional<std::int32_t> appDomainId() const noexcept;

    // The host's variant descriptor with one reference for the caller; empty when the host has none (a
    // negative answer). While the domain has live registrations the host is asked once and its descriptor
    // kept until the last registration goes; a failed answer is not kept, and without registrations every
    // call asks the host.
    TypeDescriptorRef variantDescriptor() noexcept;
    // The host's answer itself, asked each time.
    static TypeDescriptorRef hostVariantDescriptor() noexcept;

    // The sink suffix of a registration key: a new one recorded (register) or the recorded one removed
    // (empty when there is none).
    std::u16string exchangeSuffix(bool reg, const std::u16string& key);
    // The sink type for a registration, generated when missing; null when unregistering finds none.
    MonoObject* sinkTypeFor(bool reg, MonoObject* eventInfo, const std::u16string& typeName,
                            const std::u16string& methodName, const CallbackInfo& info);

  private:
    std::atomic<std::int64_t> m_appDomain{kNotServed};
    static constexpr std::int64_t kNotServed = INT64_MIN;
    SinkAssembly m_asmBuilder; // the dynamic assembly of event sinks, made at the first registration
    std::unordered_map<std::u16string, std::u16string> m_guidTable; // sink suffix of each live registration
    std::mutex m_guidTableLock;
    std::atomic<std::size_t> m_registrations{0}; // m_guidTable's size, written under its lock
    std::shared_mutex m_variantLock;
    IqlTypeDescriptor* m_variantTd = nullptr; // one reference, only while registrations live
};

} // namespace ql
