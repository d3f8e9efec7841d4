#pragma once
// The object runtime of one domain, owned by the domain's server.
#include <cstdint>

namespace ql {

class DNRuntime {
  public:
    explicit DNRuntime(std::int32_t appDomain) : m_appDomain(appDomain) {}
    std::int32_t AppDomainId() const { return m_appDomain; }

  private:
    std::int32_t m_appDomain;
};

} // namespace ql
