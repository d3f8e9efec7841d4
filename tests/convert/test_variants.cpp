// .NET values written into host variants: the host prepares a variant for the value's run-time type and
// hands out its content, which the dispatcher fills like any other slot.
#include "ObjectDataTest.h"

#include "convert/QLConvert.h"
#include "platform/HostFunctions.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qltest;

namespace {

using ql::mono::Method;

// mono_value_box copies the double into a new managed object, so passing the address of the
// by-value parameter is enough.
MonoObject* makeDouble(double value) {
    return mono_value_box(mono_domain_get(), mono_get_double_class(), &value);
}

// The length comes from the list, so {1, 2, 3} gives a one-dimensional Int32[3]. An array is an
// object to the runtime, hence the plain cast on return.
MonoObject* makeInt32Array(std::initializer_list<int32_t> values) {
    MonoArray* array = mono_array_new(mono_domain_get(), mono_get_int32_class(), values.size());
    uintptr_t i = 0;
    for (int32_t value : values)
        mono_array_set(array, int32_t, i++, value);
    return reinterpret_cast<MonoObject*>(array);
}

// Allocation and construction are separate steps in Mono: mono_object_new only gives zeroed
// memory, so the constructor has to be called on it before the object is used.
MonoObject* makeVersion(int32_t major, int32_t minor) {
    static const Method kCtor{"mscorlib", "System", "Version", ".ctor(int,int)"};
    MonoObject* version = mono_object_new(mono_domain_get(), kCtor.owner());
    kCtor.call(version, major, minor);
    return version;
}

// get_UtcNow is static, so there is no target object and the boxed result comes straight back. The
// value differs on every run, which is why its case checks only for a positive number of seconds.
MonoObject* makeDateTime() {
    static const Method kUtcNow{"mscorlib", "System", "DateTime", "get_UtcNow()"};
    return kUtcNow.call(nullptr);
}

// The function returns a value, so it cannot use ASSERT. A failed read is recorded and the caller
// goes on with a content that was zeroed beforehand.
QLRTVariantContent contentOf(QlVariant* variant) {
    QLRTVariantContent content{};
    EXPECT_EQ(QLRTVariantGetContent(variant, &content), 0);
    return content;
}

// A std::string must not be built from a null pointer, so a missing name becomes visible text that
// fails the comparison.
std::string text(const char* utf8) {
    return utf8 ? utf8 : "(null)";
}

// Writes value into a variant slot through the conversion entry, as the host converts an object id.
Reply writeThroughEntry(MonoObject* value, QlVariant*& slot, IqlTypeDescriptor* variantTd) {
    // The handle is made here and handed over with the free flag, the last argument 1. The entry
    // must end it and set id to 0 whether or not the conversion succeeds, so callers have no
    // handle to release on either path.
    int32_t id = ql::ObjectId(value).ToNative();
    Reply reply = toHost(id, &slot, variantTd, 1);
    EXPECT_EQ(id, 0) << "released by the free flag";
    return reply;
}

} // namespace

// Each row goes through the same steps: write into an empty slot, compare the variant's type code
// and type name, look at the data behind it, then release and count leaks. A new type needs only a
// new row.
TEST(Variants, ValuesLandInAVariantOfTheirRunTimeType) {
    InDefaultDomain scope;
    Td variantTd(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    // make is a callable and not a ready object, so that each value is created when its row runs,
    // after that row's leak check has begun.
    struct Case {
        const char* name;
        std::function<MonoObject*()> make;
        int32_t code;
        const char* typeName;
        std::function<void(const QLRTVariantContent&)> check;
    } cases[] = {
        {"string", [] { return managedText(u"abc"); }, QL_TYPE_STRING, "System.String",
         [](const QLRTVariantContent& c) { EXPECT_EQ(textOf(*static_cast<LStrHandle*>(c.data)), "abc"); }},
        {"Int32", [] { return ql::mono::boxInt32(42); }, QL_TYPE_I32, "System.Int32",
         [](const QLRTVariantContent& c) { EXPECT_EQ(*static_cast<int32_t*>(c.data), 42); }},
        {"Double", [] { return makeDouble(2.5); }, QL_TYPE_FLOAT64, "System.Double",
         [](const QLRTVariantContent& c) { EXPECT_EQ(*static_cast<double*>(c.data), 2.5); }},
        {"Boolean", [] { return ql::mono::boxBool(true); }, QL_TYPE_BOOLEAN, "System.Boolean",
         [](const QLRTVariantContent& c) { EXPECT_EQ(*static_cast<uint8_t*>(c.data), 1); }},
        {"DateTime", makeDateTime, QL_TYPE_MEASURE, "System.DateTime",
         [](const QLRTVariantContent& c) { EXPECT_GT(static_cast<ATime128*>(c.data)->seconds, 0); }},
        {"Int32[]",
         [] {
             return makeInt32Array({1, 2, 3});
         },
         QL_TYPE_ARRAY, "System.Int32[]",
         [](const QLRTVariantContent& c) {
             // The type code says only that this is an array; rank and element type name have to
             // be checked separately.
             EXPECT_EQ(c.arrayRank, 1);
             EXPECT_EQ(text(c.elementTypeName), "System.Int32");
             UHandle array = *static_cast<UHandle*>(c.data);
             int32_t dims[1] = {};
             // ASSERT leaves only this lambda when it fails, so the loop still reaches the release
             // of the variant.
             ASSERT_EQ(QLRTArrayGetDims(array, c.td, dims), 0);
             EXPECT_EQ(dims[0], 3);
             for (int32_t i = 0; i < 3; ++i) {
                 // The index argument is a list with one entry per dimension. With rank 1 the
                 // address of i is such a list, and element i holds i + 1.
                 auto* element = static_cast<int32_t*>(QLRTArrayElement(array, c.td, &i));
                 ASSERT_NE(element, nullptr);
                 EXPECT_EQ(*element, i + 1);
             }
         }},
        {"an object", [] { return makeVersion(1, 2); }, QL_TYPE_REFNUM, "System.Version",
         [](const QLRTVariantContent& c) {
             // An object without a host form of its own is stored as a 32-bit cookie. The value is
             // reached through the cookie table, which must show the same type and the text 1.2
             // for Version(1, 2).
             const uint32_t cookie = *static_cast<uint32_t*>(c.data);
             EXPECT_EQ(cookieValue(cookie).type, "System.Version");
             EXPECT_EQ(cookieValue(cookie).text, "1.2");
             EXPECT_EQ(cookieEntry(cookie).hostFrees, 1);
             // The variant gives the cookie back; the handle behind it is the host table's to end.
             release(cookieEntry(cookie).objectId);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertLeakCheck leaks;
        QlVariant* slot = nullptr;
        Reply reply = writeThroughEntry(c.make(), slot, variantTd);
        // A failed write ends the test here, because the lines below read through the slot.
        ASSERT_EQ(reply.code, 0) << reply.text;
        ASSERT_NE(slot, nullptr);
        const QLRTVariantContent content = contentOf(slot);
        EXPECT_EQ(content.domain, 1);
        EXPECT_EQ(content.typeCode, c.code);
        EXPECT_EQ(text(content.typeName), c.typeName);
        // The check reads through content.data, so it has to run before the variant is released
        // below.
        c.check(content);
        ql::QLConvert(1).ReleaseQlData(&slot, variantTd);
        leaks.expectNoLeaks();
    }
}

// The refused type is set by name, so the boxed Int32 converts normally up to the point where the
// host is asked for a variant. The host's code must come back unchanged, with the type named in
// the text and the slot still null, so there is nothing to release.
TEST(Variants, ATypeTheHostCannotHoldIsRefusedWithTheHostsCode) {
    InDefaultDomain scope;
    Td variantTd(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    QLRTRefuseVariantType("System.Int32");
    QlVariant* slot = nullptr;
    Reply reply = writeThroughEntry(ql::mono::boxInt32(1), slot, variantTd);
    // The refusal is lifted before the first expectation, so it cannot reach other tests.
    QLRTRefuseVariantType(nullptr);
    EXPECT_EQ(reply.code, QLRT_ERR_UNSUPPORTED);
    EXPECT_NE(reply.text.find("System.Int32"), std::string::npos) << reply.text;
    EXPECT_EQ(slot, nullptr);
    leaks.expectNoLeaks();
}

// Two starting points are covered: an empty slot, which must stay null, and a filled one, which
// must keep its old variant and content.
TEST(Variants, FailingHostAllocationsLeaveNothingBehind) {
    InDefaultDomain scope;
    Td variantTd(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    {
        ConvertLeakCheck leaks;
        QlVariant* slot = nullptr;
        QLRTFailNextAllocations(1);
        Reply reply = writeThroughEntry(managedText(u"abc"), slot, variantTd);
        // Set back to 0 at once, so that a failure the call did not use up cannot hit a later
        // allocation.
        QLRTFailNextAllocations(0);
        EXPECT_EQ(reply.code, QLRT_ERR_MEMORY);
        EXPECT_EQ(slot, nullptr);
        leaks.expectNoLeaks();
    }
    {
        // A variant already in the slot that cannot be prepared again stays there, for its owner to release.
        ConvertLeakCheck leaks;
        // Called directly, the converter raises its error instead of filling a Reply, and
        // failureOf turns it into text to compare.
        ql::QLConvert converter(1);
        QlVariant* slot = nullptr;
        converter.ToQlVariant(managedText(u"first"), &slot);
        QlVariant* first = slot;
        QLRTFailNextAllocations(1);
        EXPECT_EQ(failureOf([&] { converter.ToQlVariant(ql::mono::boxInt32(2), &slot); }),
                  "DNError " + std::to_string(QLRT_ERR_MEMORY));
        QLRTFailNextAllocations(0);
        EXPECT_EQ(slot, first);
        // The same pointer is not enough: the old text must still be readable, so the failed
        // attempt may not have cleared it.
        EXPECT_EQ(textOf(*static_cast<LStrHandle*>(contentOf(slot).data)), "first");
        converter.ReleaseQlData(&slot, variantTd);
        leaks.expectNoLeaks();
    }
}

// A null value and a null slot are each refused by parameter name, and slot stays usable for the
// writes that follow.
TEST(Variants, DirectCallsPrepareTheVariantInTheSlot) {
    InDefaultDomain scope;
    Td variantTd(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    ql::QLConvert converter(1);
    QlVariant* slot = nullptr;
    EXPECT_EQ(failureOf([&] { converter.ToQlVariant(nullptr, &slot); }),
              "System.ArgumentNullException: value");
    EXPECT_EQ(failureOf([&] { converter.ToQlVariant(ql::mono::boxInt32(1), nullptr); }),
              "System.ArgumentNullException: slot");
    // A variant already in the slot is prepared again in place for the new value.
    converter.ToQlVariant(ql::mono::boxInt32(7), &slot);
    QlVariant* first = slot;
    // Taken after the first write. An unchanged count together with the unchanged pointer shows
    // that the second write made no additional variant.
    const int64_t variants = QLRTGetCounters().variants;
    converter.ToQlVariant(managedText(u"again"), &slot);
    EXPECT_EQ(slot, first);
    EXPECT_EQ(QLRTGetCounters().variants, variants);
    const QLRTVariantContent content = contentOf(slot);
    // The first value was an Int32, so the code shows that the variant took on the new type along
    // with the new data.
    EXPECT_EQ(content.typeCode, QL_TYPE_STRING);
    EXPECT_EQ(textOf(*static_cast<LStrHandle*>(content.data)), "again");
    converter.ReleaseQlData(&slot, variantTd);
    leaks.expectNoLeaks();
}

// The descriptor that event callbacks write their arguments with comes from the host by name.
TEST(Variants, TheHostsVariantDescriptorIsBound) {
    InDefaultDomain scope;
    ConvertLeakCheck leaks;
    {
        // The inner block makes variantTd end before the leak check is evaluated, so the
        // descriptor obtained from the host is covered as well as the variant.
        IqlTypeDescriptor* raw = nullptr;
        ASSERT_EQ(ql::host::GetQLVariantTDForDotNet(&raw), 0);
        Td variantTd(raw);
        QlVariant* slot = nullptr;
        ASSERT_EQ(writeThroughEntry(managedText(u"event"), slot, variantTd).code, 0);
        EXPECT_EQ(textOf(*static_cast<LStrHandle*>(contentOf(slot).data)), "event");
        ql::QLConvert(1).ReleaseQlData(&slot, variantTd);
    }
    leaks.expectNoLeaks();
}
