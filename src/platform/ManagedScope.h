#pragma once
// The one scope every entry point and internal call starts with: attaches a thread the runtime has not
// seen, switches to the wanted domain, and restores the previous domain when it ends.
#include <mono/metadata/appdomain.h>

namespace ql::mono {

class ManagedScope {
  public:
    explicit ManagedScope(MonoDomain* domain);
    ~ManagedScope();
    ManagedScope(const ManagedScope&) = delete;
    ManagedScope& operator=(const ManagedScope&) = delete;

    MonoDomain* domain() const { return m_domain; }

  private:
    MonoDomain* m_domain;
    MonoDomain* m_previous;
};

// Attaches the calling thread to the runtime when it is not attached yet.
void attachCurrentThread();

} // namespace ql::mono
