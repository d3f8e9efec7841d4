#pragma once
// The one adapter every entry point runs through. It admits the call (the runtime may have been closed),
// enters the server's domain on this thread, runs the body, and turns any failure into the entry's reply:
//   code  - the translated error's code (2 when translation yields no error)
//   text  - as code, with the error text written to the host's handle
//   fixed - the failure is translated (so it is traced) and the entry answers a fixed code
// Nothing, of any kind, leaves an entry point.
#include "CrossDomainServer.h"

#include "core/DNError.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <exception>
#include <type_traits>

namespace ql::entry {

inline const char16_t* const kRuntimeClosed = u"the .NET runtime of this library has been shut down";

template <typename Body, typename OnFailure>
std::int32_t runEntry(CrossDomainServer& server, Body&& body, OnFailure onFailure) noexcept {
    mono::ManagedRuntime::CallGate gate;
    if (!gate.admitted())
        return onFailure(std::make_exception_ptr(DNError(QL_ERR_DOTNET_EXCEPTION, kRuntimeClosed)));
    try {
        mono::ManagedScope scope(server.domain());
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                return 0;
            } else {
                return body();
            }
        } catch (...) {
            // Translated inside the domain, so the trace reaches the domain's listeners.
            return onFailure(std::current_exception());
        }
    } catch (...) {
        return onFailure(std::current_exception());
    }
}

template <typename Body> std::int32_t replyCode(CrossDomainServer& server, Body&& body) noexcept {
    return runEntry(server, body, [](const std::exception_ptr& failure) noexcept {
        auto error = DNError::DNErrorFromException(failure);
        return error ? error->ErrorCode() : QL_ERR_NO_ERROR_OBJECT;
    });
}

template <typename Body>
std::int32_t replyText(CrossDomainServer& server, LStr*** errStrOut, Body&& body) noexcept {
    return runEntry(server, body, [errStrOut](const std::exception_ptr& failure) noexcept {
        auto error = DNError::DNErrorFromException(failure);
        return error ? DNError::ExtractErrorMsg(*error, errStrOut) : QL_ERR_NO_ERROR_OBJECT;
    });
}

template <typename Body>
std::int32_t replyFixed(CrossDomainServer& server, std::int32_t n, Body&& body) noexcept {
    return runEntry(server, body, [n](const std::exception_ptr& failure) noexcept {
        DNError::DNErrorFromException(failure);
        return n;
    });
}

// After the body, success or not: a non-zero result releases the list the out-parameter holds through the
// entry's free entry point, so no partial list stays with the host.
template <typename List, typename FreeEntry>
std::int32_t withListCleanup(std::int32_t result, List** out, FreeEntry freeEntry) noexcept {
    if (result != 0 && out && *out) {
        freeEntry();
        *out = nullptr;
    }
    return result;
}

} // namespace ql::entry
