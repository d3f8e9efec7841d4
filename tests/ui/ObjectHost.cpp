/*
 * Plays a host that works on objects through the entry table. For creating, method and property
 * calls, type references become records that borrow the caller's strings, and the entry's code and
 * error text come back joined in a Reply. The general invoke carries call and callInt, which
 * narrow it to instance methods without parameters. The conversions report a failure as a failed
 * expectation instead of a Reply, using a type descriptor that lives only for the call. Ids handed
 * out belong to the caller, who ends them with close.
 */
#include "ObjectHost.h"

#include "qlrt.h"
#include "qlrt_types.h"

#include <gtest/gtest.h>
#include <memory>

namespace qltest {
namespace {

// The record borrows the strings' buffers, so the TypeRef must outlive it and stay unchanged. The
// casts only fit the record's non-const fields. An empty path becomes null, as for the types made
// by TypeRef::core.
QLAssembly recordOf(const TypeRef& type) {
    return {const_cast<char16_t*>(type.assembly.c_str()),
            type.path.empty() ? nullptr : const_cast<char16_t*>(type.path.c_str())};
}

// One host descriptor for the length of a conversion.
struct Descriptor {
    // Paired with the release in the destructor, so the descriptor goes on every way out of a
    // conversion. Do not copy a Descriptor: each copy would release the same one.
    explicit Descriptor(std::int32_t code) : td(QLRTTypeNew(code, QLRT_ALIGN_NATURAL)) {}
    ~Descriptor() { QLRTTypeRelease(td); }
    IqlTypeDescriptor* td;
};

// The error handle starts null and the entry may fill it through the pointer. The call must finish
// before replyOf reads the handle, hence the separate variable for the code.
template <typename Call> Reply withText(Call&& call) {
    LStrHandle error = nullptr;
    const std::int32_t code = call(&error);
    return replyOf(code, error);
}

} // namespace

testing::AssertionResult succeeded(const Reply& reply) {
    if (reply.code == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the entry answered " << reply.code << ": " << reply.text;
}

Reply ObjectHost::create(const TypeRef& type, std::int32_t& instance) const {
    // The full overload needs a list it may write ids back to, so an empty local one stands in.
    std::vector<std::int32_t> none;
    return create(type, instance, none);
}

Reply ObjectHost::create(const TypeRef& type, std::int32_t& instance, std::vector<std::int32_t>& arguments,
                         std::vector<std::int32_t> flags) const {
    // Fits the flags to the arguments, filling up with 1, which means in: three arguments with
    // flags {0} give {0, 1, 1}. The list is a copy, so the caller's stays as it was.
    flags.resize(arguments.size(), 1);
    QLAssembly assembly = recordOf(type);
    return withText([&](LStrHandle* error) {
        return m_table.DNCreateInstanceInDomain(0, &assembly, type.name.c_str(),
                                                static_cast<std::int32_t>(arguments.size()), flags.data(),
                                                arguments.data(), &instance, error);
    });
}

// The ids list is passed on as it is, so it must have at least as many entries as types, the
// return slot included. The entry writes its results straight into it.
Reply ObjectHost::invoke(std::int32_t kind, const TypeRef& type, std::int32_t target, const char16_t* method,
                         const std::vector<TypeRef>& types, const std::vector<std::int32_t>& flags,
                         std::vector<std::int32_t>& ids) const {
    QLAssembly assembly = recordOf(type);
    std::vector<QLAssembly> records;
    std::vector<QLAssembly*> recordPointers;
    std::vector<const char16_t*> names;
    // Needed for correctness: recordPointers keeps addresses of elements, and a vector that grew
    // during the loop would move them and leave those pointers dangling.
    records.reserve(types.size());
    for (const TypeRef& t : types) {
        records.push_back(recordOf(t));
        recordPointers.push_back(&records.back());
        names.push_back(t.name.c_str());
    }
    std::vector<std::int32_t> allFlags = flags;
    // The caller may give flags for the leading slots only. With a return slot and two parameters,
    // {0} becomes {0, 1, 1}.
    allFlags.resize(types.size(), 1);
    return withText([&](LStrHandle* error) {
        return m_table.DNInvokeMethod(kind, &assembly, type.name.c_str(), target, method,
                                      static_cast<std::int32_t>(types.size()), recordPointers.data(),
                                      names.data(), allFlags.data(), ids.data(), error);
    });
}

Reply ObjectHost::call(const TypeRef& type, std::int32_t target, const char16_t* method,
                       const TypeRef& returnType, std::int32_t& result) const {
    // A single slot for the return value, flagged 0 as out. It starts at 0, so a call that writes
    // nothing gives 0 as the result.
    std::vector<std::int32_t> ids{0};
    Reply reply = invoke(0, type, target, method, {returnType}, {0}, ids);
    result = ids[0];
    return reply;
}

Reply ObjectHost::callInt(const TypeRef& type, std::int32_t target, const char16_t* method,
                          std::int32_t& result) const {
    std::int32_t id = 0;
    Reply reply = call(type, target, method, TypeRef::core(u"System.Int32"), id);
    // Converted only after a successful call, since toInt would otherwise add a failed expectation
    // of its own. A result of 0 can thus also mean failure, so look at the reply first.
    result = reply.code == 0 ? toInt(id) : 0;
    // The boxed result is only a step on the way, so its id is closed here and the caller has
    // nothing to release.
    if (id) close(id);
    return reply;
}

Reply ObjectHost::get(const TypeRef& type, std::int32_t target, const char16_t* property,
                      const TypeRef& propertyType, std::int32_t& value) const {
    QLAssembly assembly = recordOf(type);
    QLAssembly propertyAssembly = recordOf(propertyType);
    return withText([&](LStrHandle* error) {
        // The 1 before the error handle selects reading, and the entry writes the property's id to
        // value. The set below passes 0 there.
        return m_table.DNInvokeProperty(0, &assembly, type.name.c_str(), target, property, &value,
                                        &propertyAssembly, propertyType.name.c_str(), 1, error);
    });
}

Reply ObjectHost::set(const TypeRef& type, std::int32_t target, const char16_t* property,
                      const TypeRef& propertyType, std::int32_t value) const {
    QLAssembly assembly = recordOf(type);
    QLAssembly propertyAssembly = recordOf(propertyType);
    return withText([&](LStrHandle* error) {
        // The address is that of this function's own copy, so whatever the entry does to the slot,
        // the caller's id stays unchanged.
        return m_table.DNInvokeProperty(0, &assembly, type.name.c_str(), target, property, &value,
                                        &propertyAssembly, propertyType.name.c_str(), 0, error);
    });
}

Reply ObjectHost::close(std::int32_t id, std::int32_t removeFromUiTable) const {
    Reply reply;
    // This entry writes no error text, so the reply carries its code alone.
    reply.code = m_table.DNCloseInstance(id, removeFromUiTable);
    return reply;
}

std::int32_t ObjectHost::fromInt(std::int32_t value) const {
    Descriptor d(QL_TYPE_I32);
    std::int32_t id = 0;
    LStrHandle error = nullptr;
    EXPECT_EQ(m_table.DNConvertToDNType(&value, d.td, nullptr, nullptr, &id, &error), 0) << textOf(error);
    dispose(error);
    return id;
}

std::int32_t ObjectHost::fromString(const std::string& value) const {
    Descriptor d(QL_TYPE_STRING);
    // Four bytes for the count plus the characters, with no terminator: "hello" takes 9 bytes. The
    // count alone tells the length, so embedded zeros survive.
    auto handle = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<std::uint32_t>(4 + value.size())));
    (*handle)->cnt = static_cast<std::int32_t>(value.size());
    std::copy(value.begin(), value.end(), (*handle)->str);
    std::int32_t id = 0;
    LStrHandle error = nullptr;
    // Host data of a string is the handle itself, so the entry gets the address of the handle,
    // just as it gets the address of the number in fromInt.
    EXPECT_EQ(m_table.DNConvertToDNType(&handle, d.td, nullptr, nullptr, &id, &error), 0) << textOf(error);
    dispose(error);
    dispose(handle);
    return id;
}

std::int32_t ObjectHost::toInt(std::int32_t id) const {
    Descriptor d(QL_TYPE_I32);
    std::int32_t value = 0;
    LStrHandle error = nullptr;
    EXPECT_EQ(m_table.DNConvertToQLType(&id, &value, d.td, 0, &error), 0) << textOf(error);
    dispose(error);
    return value;
}

std::string ObjectHost::toString(std::int32_t id) const {
    Descriptor d(QL_TYPE_STRING);
    LStrHandle value = nullptr;
    LStrHandle error = nullptr;
    EXPECT_EQ(m_table.DNConvertToQLType(&id, &value, d.td, 0, &error), 0) << textOf(error);
    dispose(error);
    // Copied out before the handle is disposed, because the characters live in it.
    std::string text = textOf(value);
    dispose(value);
    return text;
}

} // namespace qltest
