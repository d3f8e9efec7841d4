/*
 * Builds, moves and frees the libffi closures behind the entry pointers. The constructor describes
 * the call, allocates the closure with its executable address, then ties handler and server to it.
 * The server is kept as a bare pointer, so it must outlive the closure.
 */
#include "EntryClosure.h"

#include <new>

namespace ql {

EntryClosure::EntryClosure(CrossDomainServer* server, Handler handler, ffi_type** argTypes, unsigned argCount)
    : m_cif(std::make_unique<ffi_cif>()) {
    if (ffi_prep_cif(m_cif.get(), FFI_DEFAULT_ABI, argCount, &ffi_type_sint32, argTypes) != FFI_OK)
        throw std::bad_alloc();
    m_closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &m_code));
    if (!m_closure) throw std::bad_alloc();
    if (ffi_prep_closure_loc(m_closure, m_cif.get(), handler, server, m_code) != FFI_OK) {
        // The destructor does not run for a constructor that throws, so the closure is freed here.
        ffi_closure_free(m_closure);
        m_closure = nullptr;
        throw std::bad_alloc();
    }
}

EntryClosure::~EntryClosure() {
    if (m_closure) ffi_closure_free(m_closure);
}

// The closure refers to the ffi_cif by address; being on the heap, it stays put when the owner
// moves.
EntryClosure::EntryClosure(EntryClosure&& other) noexcept
    : m_closure(std::exchange(other.m_closure, nullptr)), m_code(std::exchange(other.m_code, nullptr)),
      m_cif(std::move(other.m_cif)) {}

EntryClosure& EntryClosure::operator=(EntryClosure&& other) noexcept {
    if (this != &other) {
        if (m_closure) ffi_closure_free(m_closure);
        m_closure = std::exchange(other.m_closure, nullptr);
        m_code = std::exchange(other.m_code, nullptr);
        m_cif = std::move(other.m_cif);
    }
    return *this;
}

} // namespace ql
