/*
 * Checks what host type descriptors answer, raises exceptions for failures, and reads a cluster's
 * element descriptors into owners. CheckDescriptorResult is the common gate for result codes; the
 * element reader takes ownership first and checks afterwards, so a raised exception still releases
 * what the host handed out.
 */
#include "TypeDescriptorRef.h"

#include "core/DNError.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/Utf.h"

#include <mono/metadata/exception.h>

namespace ql {

void CheckDescriptorResult(std::int32_t result) {
    static const mono::Method kThrowExceptionForHR{"mscorlib", "System.Runtime.InteropServices", "Marshal",
                                                   "ThrowExceptionForHR(int)"};
    if (result >= 0) return;
    kThrowExceptionForHR.call(nullptr, result);
    // Every negative result raises there; keep the contract should the runtime ever not.
    mono::raise(mono_get_exception_invalid_operation("the host type descriptor failed"));
}

void CheckDescriptor(const void* td) {
    if (!td) mono::raise(mono_get_exception_argument_null("td"));
}

void CheckSlotWidth(const TypeDescriptorRef& td, std::int32_t code, std::int32_t width) {
    const std::int32_t size = td.GetDataSize();
    // Equality passes: size 8 serves width 8, while 4, or the -1 of an unwritten size, is refused.
    if (size < width)
        throw DNError(QL_ERR_CANNOT_CONVERT, u"the host descriptor of type code " + decimalText(code) +
                                                 u" reports data size " + decimalText(size) +
                                                 u", less than the " + decimalText(width) +
                                                 u" bytes its value takes");
}

std::vector<TypeDescriptorRef> GetElementDescriptors(const DescriptorRef<IqlClusterTypeDescriptor>& cluster) {
    IqlClusterTypeDescriptor* td = cluster.get();
    std::int32_t count = 0;
    IqlTypeDescriptor** array = nullptr;
    const std::int32_t result = td->lpVtbl->GetElementDescriptors(td, &count, &array);
    std::vector<TypeDescriptorRef> elements;
    if (result >= 0 && array) {
        // A negative count would become a huge size_t, so it reserves nothing; the loop does not
        // run for it either.
        elements.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (std::int32_t i = 0; i < count; ++i)
            elements.push_back(TypeDescriptorRef::Adopt(array[i]));
        // Only the pointer array goes back here; the references live on in elements.
        host::DSDisposePtr(array);
    }
    CheckDescriptorResult(result);
    // A null array is accepted with count 0 alone, as an empty cluster.
    if ((!array && count != 0) || count < 0) mono::raise(mono_get_exception_argument_out_of_range("count"));
    for (const auto& element : elements)
        CheckDescriptor(element.get());
    return elements;
}

} // namespace ql
