/*
 * Turns failures into linked chains of plain text and moves those chains in and out of serialised
 * forms. A caught C++ exception is rethrown to find its kind; a managed one is then walked from
 * the outermost object inwards, while others become a single synthesised link. Each link owns the
 * next through its inner pointer, so holding the outermost one keeps the whole chain alive. The
 * text methods walk that chain in a loop, and the form methods nest one form per link. Writing and
 * reading share the same key names, which must change together.
 */
#include "ExceptionCarrier.h"

#include "DNError.h"
#include "SerializedForm.h"

#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/Utf.h"

#include <mono/metadata/exception.h>
#include <new>

namespace ql {
namespace {

using mono::Method;

const Method kGetMessage{"mscorlib", "System", "Exception", "get_Message()"};
const Method kGetTargetSite{"mscorlib", "System", "Exception", "get_TargetSite()"};
const Method kGetSource{"mscorlib", "System", "Exception", "get_Source()"};
const Method kGetStackTrace{"mscorlib", "System", "Exception", "get_StackTrace()"};
const Method kGetHelpLink{"mscorlib", "System", "Exception", "get_HelpLink()"};
const Method kGetInnerException{"mscorlib", "System", "Exception", "get_InnerException()"};
// Called on the target site that kGetTargetSite returns, not on the exception itself.
const Method kMemberName{"mscorlib", "System.Reflection", "MemberInfo", "get_Name()"};

// The cast is unchecked, so pass only the result of a getter that returns a string.
ExceptionCarrier::Text textOf(MonoObject* value) {
    return mono::toOptU16(reinterpret_cast<MonoString*>(value));
}

// A literal, not a string object: a host's static destructor may translate an error after ours have run.
constexpr const char16_t* kNoMessage = u"<no msg>";

// An exception's own property that raises reads as none: the rest of the chain still reaches the host.
ExceptionCarrier::Text readText(const Method& getter, MonoObject* exception) {
    try {
        return textOf(getter.call(exception));
    } catch (const mono::ManagedException&) {
        return std::nullopt;
    }
}

// Sets type and message only: the other texts stay nullopt and the inner pointer null, so the
// result is a chain of one.
ExceptionCarrier::Ptr synthesized(std::u16string type, ExceptionCarrier::Text message) {
    auto carrier = std::make_shared<ExceptionCarrier>();
    carrier->m_type = std::move(type);
    carrier->m_message = std::move(message);
    return carrier;
}

} // namespace

ExceptionCarrier::Ptr ExceptionCarrier::fromManaged(MonoObject* exception) {
    ExceptionCarrier::Ptr outermost;
    // Non-owning: the link before it, or `outermost`, holds the object. It is also the writable
    // way in, since Ptr points to const. A null `exception` skips the loop and gives a null chain.
    ExceptionCarrier* previous = nullptr;
    // A loop, not a recursion: a chain may be deeper than a host thread's stack.
    for (; exception; exception = kGetInnerException.call(exception)) {
        auto carrier = std::make_shared<ExceptionCarrier>();
        carrier->m_message = readText(kGetMessage, exception);
        // One try covers both calls, so a failure in either leaves the member name unset and the
        // copy goes on with the source.
        try {
            if (MonoObject* site = kGetTargetSite.call(exception))
                carrier->m_memberName = textOf(kMemberName.call(site));
        } catch (const mono::ManagedException&) {
            // A target site that cannot be read names no member.
        }
        carrier->m_source = readText(kGetSource, exception);
        carrier->m_stackTrace = readText(kGetStackTrace, exception);
        carrier->m_type = mono::typeNameOf(exception);
        carrier->m_helpLink = readText(kGetHelpLink, exception);
        // Taken before the move below, which leaves `carrier` empty.
        ExceptionCarrier* current = carrier.get();
        if (previous)
            previous->m_innerException = std::move(carrier);
        else
            outermost = std::move(carrier);
        previous = current;
    }
    return outermost;
}

ExceptionCarrier::Ptr ExceptionCarrier::fromCaught(const std::exception_ptr& caught) {
    // Rethrowing lets the handlers sort the exception by type, so `caught` must not be null.
    // DNError and bad_alloc derive from std::exception, so their handlers have to stand before the
    // general one.
    try {
        std::rethrow_exception(caught);
    } catch (const DNError& error) {
        // A DNError's base exception has no inner exception: its cause lives in its own carrier.
        return synthesized(DNError::kTypeName, error.Message());
    } catch (const mono::ManagedException& managed) {
        return fromManaged(managed.object());
    } catch (const std::bad_alloc&) {
        // The runtime's own exception object can be had only while the runtime is open; otherwise
        // fixed text stands in for it.
        if (mono::ManagedRuntime::isOpen())
            return fromManaged(reinterpret_cast<MonoObject*>(mono_get_exception_out_of_memory()));
        return synthesized(u"System.OutOfMemoryException", u"Out of memory");
    } catch (const std::exception& failure) {
        // The C++ type is not kept: the carrier names System.Exception whatever class was thrown.
        return synthesized(u"System.Exception", fromUtf8(failure.what()));
    } catch (...) {
        return nullptr;
    }
}

std::u16string ExceptionCarrier::DetailedMessage() const {
    std::u16string text;
    for (const ExceptionCarrier* carrier = this; carrier; carrier = carrier->m_innerException.get()) {
        // The break comes before each inner entry, so the text has no trailing newline. Type A
        // with message x around type B without a message gives "A: x\n\tInner Exception: B: <no
        // msg>".
        if (carrier != this) text += u"\n\tInner Exception: ";
        text += carrier->m_type.value_or(u"") + u": " + carrier->m_message.value_or(kNoMessage);
    }
    return text;
}

std::u16string ExceptionCarrier::ToString() const {
    std::u16string text;
    for (const ExceptionCarrier* carrier = this; carrier; carrier = carrier->m_innerException.get()) {
        // No leading newline here, unlike DetailedMessage: each entry already ends with one after
        // its stack trace. A missing trace leaves an empty line.
        if (carrier != this) text += u"\tInner Exception: ";
        text += carrier->m_type.value_or(u"") + u": " + carrier->m_message.value_or(kNoMessage) + u"\n" +
                carrier->m_stackTrace.value_or(u"") + u"\n";
    }
    return text;
}

void ExceptionCarrier::writeTo(SerializedForm& form) const {
    form.addText("m_message", m_message);
    form.addText("m_memberName", m_memberName);
    form.addText("m_source", m_source);
    form.addText("m_stackTrace", m_stackTrace);
    form.addText("m_type", m_type);
    form.addText("m_helpLink", m_helpLink);
    writeChain(form, "m_innerException", m_innerException);
}

void ExceptionCarrier::writeChain(SerializedForm& form, std::string key, const Ptr& carrier) {
    if (!carrier) {
        // A null carrier still gets an entry under the key, marking the end of the chain.
        form.add(std::move(key), std::monostate{});
        return;
    }
    auto nested = std::make_shared<SerializedForm>();
    carrier->writeTo(*nested);
    form.add(std::move(key), SerializedForm::Nested(nested));
}

ExceptionCarrier::Ptr ExceptionCarrier::readFrom(const SerializedForm& form) {
    auto carrier = std::make_shared<ExceptionCarrier>();
    carrier->m_message = form.getText("m_message");
    carrier->m_memberName = form.getText("m_memberName");
    carrier->m_source = form.getText("m_source");
    carrier->m_stackTrace = form.getText("m_stackTrace");
    carrier->m_type = form.getText("m_type");
    carrier->m_helpLink = form.getText("m_helpLink");
    // The recursion stops at the form that yields no nested one, leaving that link's inner pointer
    // null.
    if (auto inner = form.getNested("m_innerException")) carrier->m_innerException = readFrom(*inner);
    return carrier;
}

} // namespace ql
