/*
 * Throws a managed exception as a C++ one and renders it as UTF-8, with what() as fallback if that
 * throws.
 */
#include "ManagedException.h"

#include "Managed.h"
#include "Utf.h"

namespace ql::mono {

void raise(MonoException* exception) {
    throw ManagedException(reinterpret_cast<MonoObject*>(exception));
}

std::string ManagedException::describe() const {
    try {
        return toUtf8(toStringOf(object()).value_or(u"managed exception"));
    } catch (...) {
        return what();
    }
}

} // namespace ql::mono
