#pragma once
// The library's own failure: a host error code, a message, and a text-only copy of its cause chain.
// Raised inside the library, turned into a code (and text) at the entry points.
#include "ExceptionCarrier.h"
#include "SerializedForm.h"

#include "quorlan110.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace ql {

class DNError : public std::exception {
  public:
    static constexpr std::int32_t kDotNetException = QL_ERR_DOTNET_EXCEPTION;

    DNError();
    explicit DNError(std::int32_t err);
    DNError(std::int32_t err, std::u16string errMsg);
    DNError(std::int32_t err, const std::exception_ptr& inner);
    DNError(std::int32_t err, std::u16string errMsg, const std::exception_ptr& inner);
    DNError(std::u16string errMsg, const std::exception_ptr& inner);
    explicit DNError(const std::exception_ptr& inner);
    // From a managed exception object, as the translation makes it.
    explicit DNError(MonoObject* inner);
    // The serialisation constructor.
    explicit DNError(const SerializedForm& info);

    const std::u16string& Message() const { return m_message; }
    std::int32_t ErrorCode() const { return m_err; }
    bool HasInnerException() const { return m_innerException != nullptr; }
    const ExceptionCarrier::Ptr& InnerException() const { return m_innerException; }

    // The base exception's data, then "m_err", "m_message" and "m_innerException".
    void GetObjectData(SerializedForm& info) const;
    std::u16string ToString() const;
    const char* what() const noexcept override { return ".NET Exception"; }

    // The error for any caught exception, or nullopt when translation itself failed for a foreign one.
    // Writes the failure to the trace.
    static std::optional<DNError> DNErrorFromException(const std::exception_ptr& exp) noexcept;
    // Writes the error text into the host's handle (when errStrOut is not null); returns the code.
    static std::int32_t ExtractErrorMsg(const DNError& error, LStr*** errStrOut) noexcept;

    // The runtime's full name of this type, as carriers and the base data name it.
    static constexpr const char16_t* kTypeName = u"Orvanta.Quorlan110.DNError";

  private:
    std::int32_t m_err = kDotNetException;
    std::u16string m_message;
    ExceptionCarrier::Ptr m_innerException;
};

// Copies a BSTR into a host string handle, reusing and resizing a handle the variable already holds.
// nChars <= 0 takes the BSTR's stored length; maxLen > 0 limits the byte count. 0, 1 for a null variable,
// 2 when a new handle cannot be made, or the host's resize error.
std::int32_t DNBSTRToQLStr(const char16_t* text, std::int32_t nChars, LStr*** str,
                           std::int32_t maxLen) noexcept;

} // namespace ql
