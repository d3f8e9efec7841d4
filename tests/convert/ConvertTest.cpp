#include "ConvertTest.h"

#include "platform/Managed.h"
#include "runtime/ObjectId.h"

#include <gtest/gtest.h>

namespace qltest {

Reply toDotNet(void* slot, IqlTypeDescriptor* td, int32_t& id, const char16_t* typeName) {
    QLAssembly mscorlib{const_cast<char16_t*>(u"mscorlib"), nullptr};
    LStrHandle error = nullptr;
    Reply reply;
    reply.code = defaultTable().DNConvertToDNType(slot, td, &mscorlib, typeName, &id, &error);
    reply.text = textOf(error);
    dispose(error);
    return reply;
}

Reply toHost(int32_t& id, void* slot, IqlTypeDescriptor* td, int32_t freeFlag) {
    LStrHandle error = nullptr;
    Reply reply;
    reply.code = defaultTable().DNConvertToQLType(&id, slot, td, freeFlag, &error);
    reply.text = textOf(error);
    dispose(error);
    return reply;
}

Value valueOf(int32_t id) {
    static const ql::mono::Method kToStringInvariant{"mscorlib", "System", "Convert",
                                                     "ToString(object,System.IFormatProvider)"};
    static const ql::mono::Method kInvariant{"mscorlib", "System.Globalization", "CultureInfo",
                                             "get_InvariantCulture()"};
    InDefaultDomain scope;
    MonoObject* target = ql::ObjectId(id).Target();
    if (!target) return {"null", ""};
    auto* text =
        reinterpret_cast<MonoString*>(kToStringInvariant.call(nullptr, target, kInvariant.call(nullptr)));
    return {u8(ql::mono::typeNameOf(target)), u8(ql::mono::toU16(text))};
}

void release(int32_t id) {
    InDefaultDomain scope;
    ql::ObjectId(id).Finalize();
}

void ConvertLeakCheck::expectNoLeaks() const {
    LeakCheck::expectNoLeaks();
    EXPECT_EQ(QLRTTypeLiveReferences(), m_references) << "descriptor references";
}

} // namespace qltest
