#include "ManagedScope.h"

#include "ManagedRuntime.h"

#include <mono/metadata/threads.h>

namespace ql::mono {
namespace {
thread_local bool t_attached = false;
}

void attachCurrentThread() {
    // The runtime's own thread-exit destructor detaches the thread and clears its domain, and a host's
    // destructor that runs after it may still call in: such a thread is attached again.
    if (t_attached && mono_domain_get()) return;
    // A thread that entered through managed code already has a domain; only foreign threads attach.
    if (!mono_domain_get()) mono_thread_attach(ManagedRuntime::rootDomain());
    t_attached = true;
}

ManagedScope::ManagedScope(MonoDomain* domain) : m_domain(domain) {
    attachCurrentThread();
    m_previous = mono_domain_get();
    if (m_previous != m_domain) mono_domain_set(m_domain, false);
}

ManagedScope::~ManagedScope() {
    if (m_previous && m_previous != m_domain) mono_domain_set(m_previous, false);
}

} // namespace ql::mono
