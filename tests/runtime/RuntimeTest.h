#pragma once
// Helpers of the object-runtime suite: running code that must raise a managed exception, and reading it.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "core/ObjectId.h"
#include "platform/Managed.h"

#include <gtest/gtest.h>
#include <string>

namespace qltest {

struct Raised {
    std::string type;
    std::string message;
    std::string innerType;
};

// Runs body, which must raise a managed exception; its type, message and inner exception's type.
template <typename Body> Raised raisedBy(Body&& body) {
    static const ql::mono::Method kMessage{"mscorlib", "System", "Exception", "get_Message()"};
    static const ql::mono::Method kInner{"mscorlib", "System", "Exception", "get_InnerException()"};
    try {
        body();
    } catch (const ql::mono::ManagedException& e) {
        Raised r;
        r.type = u8(ql::mono::typeNameOf(e.object()));
        r.message = u8(ql::mono::toU16(reinterpret_cast<MonoString*>(kMessage.call(e.object()))));
        if (MonoObject* inner = kInner.call(e.object())) r.innerType = u8(ql::mono::typeNameOf(inner));
        return r;
    }
    ADD_FAILURE() << "no managed exception was raised";
    return {};
}

inline std::string hex(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

} // namespace qltest
