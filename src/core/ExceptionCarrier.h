#pragma once
// A text-only copy of an exception chain, outermost first: it travels (and serialises) without the types
// of the exceptions that caused it.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <mono/metadata/object.h>

namespace ql {

class SerializedForm;

class ExceptionCarrier {
  public:
    using Ptr = std::shared_ptr<const ExceptionCarrier>;
    using Text = std::optional<std::u16string>;

    ExceptionCarrier() = default;
    // Copies the chain of a managed exception; a text that the exception refuses to give (its property
    // raises) is copied as none.
    static Ptr fromManaged(MonoObject* exception);
    // Copies any caught exception: a managed one, a DNError, or a C++ failure. Null for an unknown kind.
    static Ptr fromCaught(const std::exception_ptr& caught);

    const Text& Message() const { return m_message; }
    const Text& MemberName() const { return m_memberName; }
    const Text& Source() const { return m_source; }
    const Text& StackTrace() const { return m_stackTrace; }
    const Text& Type() const { return m_type; }
    const Text& HelpLink() const { return m_helpLink; }
    const Ptr& InnerException() const { return m_innerException; }
    bool HasInnerException() const { return m_innerException != nullptr; }

    // "Type: message" per exception, inner lines starting with "\tInner Exception: ".
    std::u16string DetailedMessage() const;
    std::u16string ToString() const;

    void writeTo(SerializedForm& form) const;
    // Writes `carrier` (or null) under `key` as a nested form.
    static void writeChain(SerializedForm& form, std::string key, const Ptr& carrier);
    static Ptr readFrom(const SerializedForm& form);

    Text m_message;
    Text m_memberName;
    Text m_source;
    Text m_stackTrace;
    Text m_type;
    Text m_helpLink;
    Ptr m_innerException;
};

} // namespace ql
