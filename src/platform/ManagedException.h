#pragma once
// A managed exception travelling through C++ frames. It keeps the exception object alive by GC handle, so
// the translation at the entry point sees the runtime's own type, message and chain.
#include "GcHandle.h"

#include <exception>
#include <memory>
#include <mono/metadata/object.h>
#include <string>

namespace ql::mono {

class ManagedException : public std::exception {
  public:
    explicit ManagedException(MonoObject* exception) : m_exception(std::make_shared<GcHandle>(exception)) {}
    MonoObject* object() const { return m_exception->target(); }
    const char* what() const noexcept override { return "managed exception"; }
    // The exception's type and message, for diagnostics; "managed exception" when they cannot be read.
    std::string describe() const;

  private:
    // Shared: exception objects are copied as they travel; the handle is freed with the last copy.
    std::shared_ptr<GcHandle> m_exception;
};

// Raises `exception` (a runtime-made exception object) as a ManagedException.
[[noreturn]] void raise(MonoException* exception);

} // namespace ql::mono
