/*
 * Carries failures to the host as an error code, a message and an optional carrier of the inner
 * exception. DNErrorFromException turns a caught exception into such an error and traces it;
 * ExtractErrorMsg yields the code and composes the text, which DNBSTRToQLStr writes into a host
 * string as UTF-8. These three are noexcept, so a failure while tracing or composing text does not
 * reach their callers as an exception. GetObjectData and the SerializedForm constructor must agree
 * on the names of the stored fields.
 */
#include "DNError.h"

#include "platform/Allocators.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/Trace.h"
#include "platform/Utf.h"

#include <algorithm>

namespace ql {
namespace {

constexpr std::int32_t kApplicationExceptionHResult = static_cast<std::int32_t>(0x80131600);

ExceptionCarrier::Ptr carrierOrNull(const std::exception_ptr& inner) {
    return inner ? ExceptionCarrier::fromCaught(inner) : nullptr;
}

// Every translated failure is traced; only a running runtime has listeners to write to. A listener that fails
// is not the host's failure, so it never replaces the error being reported.
void traceFailure(const std::u16string& text) noexcept {
    try {
        if (mono::ManagedRuntime::isOpen()) mono::traceLine(text);
    } catch (...) {
    }
}

// The exception's own text, or ours when its ToString raises: a trace line never costs the host its error.
std::u16string managedTraceText(MonoObject* exception, const DNError& translated) {
    try {
        return mono::toStringOf(exception).value_or(u"");
    } catch (const mono::ManagedException&) {
        // The translated error was built from this same exception, so its carrier can supply the
        // text; the caller must therefore assign the result before tracing.
        const auto& carrier = translated.InnerException();
        return carrier ? carrier->ToString() : std::u16string();
    }
}

} // namespace

DNError::DNError() = default;
DNError::DNError(std::int32_t err) : m_err(err) {}
DNError::DNError(std::int32_t err, std::u16string errMsg) : m_err(err), m_message(std::move(errMsg)) {}
DNError::DNError(std::int32_t err, const std::exception_ptr& inner)
    : m_err(err), m_innerException(carrierOrNull(inner)) {}
DNError::DNError(std::int32_t err, std::u16string errMsg, const std::exception_ptr& inner)
    : m_err(err), m_message(std::move(errMsg)), m_innerException(carrierOrNull(inner)) {}
DNError::DNError(std::u16string errMsg, const std::exception_ptr& inner)
    : m_message(std::move(errMsg)), m_innerException(carrierOrNull(inner)) {}
DNError::DNError(const std::exception_ptr& inner) : m_innerException(carrierOrNull(inner)) {}
DNError::DNError(MonoObject* inner) : m_innerException(ExceptionCarrier::fromManaged(inner)) {}

// Only these three fields are read back; the base exception's entries are ignored, and an absent
// message becomes empty.
DNError::DNError(const SerializedForm& info)
    : m_err(info.getInt32("m_err")), m_message(info.getText("m_message").value_or(u"")) {
    if (auto carrier = info.getNested("m_innerException"))
        m_innerException = ExceptionCarrier::readFrom(*carrier);
}

void DNError::GetObjectData(SerializedForm& info) const {
    // What the base exception writes, for a base made with the fixed text ".NET Exception".
    info.add("ClassName", std::u16string(kTypeName));
    info.add("Message", std::u16string(u".NET Exception"));
    info.add("Data", std::monostate{});
    info.add("InnerException", std::monostate{});
    info.add("HelpURL", std::monostate{});
    info.add("StackTraceString", std::monostate{});
    info.add("RemoteStackTraceString", std::monostate{});
    info.add("RemoteStackIndex", 0);
    info.add("ExceptionMethod", std::monostate{});
    info.add("HResult", kApplicationExceptionHResult);
    info.add("Source", std::monostate{});
    info.add("m_err", m_err);
    info.add("m_message", m_message);
    ExceptionCarrier::writeChain(info, "m_innerException", m_innerException);
}

std::u16string DNError::ToString() const {
    // Code 1173 with message x and no inner exception gives "DNError: x (1173). ", trailing space
    // included.
    std::u16string text = u"DNError: " + m_message + u" (";
    for (char c : std::to_string(m_err))
        text.push_back(static_cast<char16_t>(c));
    text += u"). ";
    if (m_innerException) text += m_innerException->ToString();
    return text;
}

std::optional<DNError> DNError::DNErrorFromException(const std::exception_ptr& exp) noexcept {
    std::optional<DNError> result;
    try {
        try {
            std::rethrow_exception(exp);
        } catch (const DNError& error) {
            // Stored before tracing: should ToString throw, the outer handler still returns this
            // copy.
            result = error;
            traceFailure(error.ToString());
        } catch (const mono::ManagedException& managed) {
            result = DNError(managed.object());
            traceFailure(managedTraceText(managed.object(), *result));
        } catch (...) {
            auto carrier = ExceptionCarrier::fromCaught(std::current_exception());
            // Without a carrier there is nothing to wrap, so the caller gets no error and nothing
            // is traced.
            if (!carrier) return std::nullopt;
            traceFailure(carrier->ToString());
            DNError error;
            error.m_innerException = std::move(carrier);
            result = std::move(error);
        }
    } catch (...) {
        // A failure while translating keeps only a DNError that was there to begin with.
        try {
            // Rethrowing exp tells again what it was: a DNError survives, while a managed or other
            // exception yields nullopt even if result was already set.
            std::rethrow_exception(exp);
        } catch (const DNError& error) {
            if (!result) result = error;
            return result;
        } catch (...) {
            return std::nullopt;
        }
    }
    return result;
}

std::int32_t DNError::ExtractErrorMsg(const DNError& error, LStr*** errStrOut) noexcept {
    const std::int32_t code = error.ErrorCode();
    if (!errStrOut) return code;
    char16_t* bstr = nullptr;
    try {
        std::u16string text = error.Message();
        if (const auto& carrier = error.InnerException()) {
            std::u16string detailed = carrier->DetailedMessage();
            // Message a with detail b reads "a, (b)"; an empty message leaves just b.
            text = text.empty() ? detailed : text + u", (" + detailed + u")";
            const ExceptionCarrier* innermost = carrier.get();
            // The deepest exception names the type shown; with no nesting that is the carrier
            // itself.
            while (innermost->HasInnerException())
                innermost = innermost->InnerException().get();
            text += u" <append><b>" + innermost->Type().value_or(u"") + u"</b>";
        }
        bstr = alloc::allocateBstr(text);
        // Zero for nChars takes the BSTR's own length; zero for maxLen sets no limit.
        if (bstr) DNBSTRToQLStr(bstr, 0, errStrOut, 0);
    } catch (...) {
    }
    // Placed after the handler so the BSTR is released whether or not a step above threw.
    alloc::releaseBstr(bstr);
    return code;
}

std::int32_t DNBSTRToQLStr(const char16_t* text, std::int32_t nChars, LStr*** str,
                           std::int32_t maxLen) noexcept {
    if (!str) return QL_ERR_INVALID_ARGUMENT;
    // Zero or less asks for the length stored with the text, so text must then be a BSTR, not a
    // plain terminated string.
    if (nChars <= 0) nChars = static_cast<std::int32_t>(alloc::bstrLength(text));
    std::u16string_view units(text ? text : u"", text ? static_cast<std::size_t>(nChars) : 0);
    std::size_t n = utf8Length(units);
    if (maxLen > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(maxLen));
    const auto size = static_cast<std::uint32_t>(n + sizeof(std::int32_t));
    if (*str) {
        // An existing handle is resized and reused; if that fails, the host's error goes back
        // before any text is written.
        if (std::int32_t err = host::DSSetHandleSize(reinterpret_cast<UHandle>(*str), size)) return err;
    } else {
        UHandle handle = host::DSNewHandle(size);
        if (!handle) return QL_ERR_NO_ERROR_OBJECT;
        *str = reinterpret_cast<LStr**>(handle);
    }
    LStr* block = **str;
    // A character that would cross the limit is left out whole rather than cut into invalid bytes.
    std::size_t written = encodeUtf8(units, reinterpret_cast<char*>(block->str), n);
    // The count is the bytes written, not n: "ab€" with maxLen 4 has n = 4, but the three-byte
    // euro sign does not fit, so cnt is 2.
    block->cnt = static_cast<std::int32_t>(written);
    return 0;
}

} // namespace ql
