/*
 * Follows variants through preparation, inspection and destruction.
 * InitQlVarToDNTypeAndGetContents takes a .NET type description, creates or reuses the variant and
 * returns a descriptor reference plus a pointer to the content; tests write through that pointer,
 * and QLRTVariantGetContent reports what the variant holds. Destroying the variant, directly or
 * through the variant type's descriptor, must also release the content, which delta() shows.
 * Prepared bundles these steps so that leaving a scope is the destruction under test.
 */
#include "HostTest.h"

#include <cstring>
#include <string>

namespace {

using VariantTest = HostTest;

// The struct borrows the strings, which are literals here and so outlive it; const is cast away
// because the fields are plain char16_t pointers.
QLTypeInfo typeInfo(const char16_t* name, const char16_t* element = nullptr, int32_t rank = 0) {
    QLTypeInfo info{};
    info.typeName = const_cast<char16_t*>(name);
    info.elementTypeName = const_cast<char16_t*>(element);
    info.arrayRank = rank;
    return info;
}

// A prepared variant and its content; destroyed at the end.
struct Prepared {
    QlVariant* variant = nullptr;
    Td content;
    void* data = nullptr;
    int32_t rc = -1;

    // info is taken by value so that a temporary from typeInfo() has an address to pass on. rc is
    // kept rather than checked, which leaves the judgement to the test.
    Prepared(int32_t domain, QLTypeInfo info) {
        IqlTypeDescriptor* td = nullptr;
        rc = InitQlVarToDNTypeAndGetContents(domain, &info, &variant, &td, &data);
        content = Td(td);
    }
    // After a failed preparation variant can be null, which QlVariantDestroy accepts. The body
    // runs before the members are destroyed, so content still holds its descriptor at this point.
    ~Prepared() { QlVariantDestroy(variant); }
    QLRTVariantContent read() const {
        QLRTVariantContent c{};
        EXPECT_EQ(QLRTVariantGetContent(variant, &c), 0);
        return c;
    }
};

TEST_F(VariantTest, DestroyFreesOnce) {
    QlVariant* variants[] = {QLRTNewVariant(0), QLRTNewVariant(8), QLRTNewVariant(1u << 16)};
    for (QlVariant* v : variants)
        ASSERT_NE(v, nullptr);
    EXPECT_EQ(delta().variants, 3);
    QLRTVariantContent c{};
    ASSERT_EQ(QLRTVariantGetContent(variants[1], &c), 0);
    EXPECT_EQ(c.typeCode, 0) << "untyped";
    EXPECT_EQ(c.td, nullptr);
    EXPECT_EQ(c.typeName, nullptr);
    EXPECT_EQ(c.dataSize, 8u);
    ASSERT_NE(c.data, nullptr);
    for (QlVariant* v : variants)
        EXPECT_EQ(QlVariantDestroy(v), 0);
    EXPECT_EQ(delta().variants, 0);
    // Both calls below get a stale address and must answer not found; together they are the two
    // rejections reported.
    EXPECT_EQ(QlVariantDestroy(variants[1]), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(QLRTVariantGetContent(variants[1], &c), QLRT_ERR_NOT_FOUND);
    expectRejections(2);
    EXPECT_EQ(QlVariantDestroy(nullptr), 0);
}

// Each family of .NET types gets the host type the library's converters write.
TEST_F(VariantTest, ContentFollowsTheDotNetType) {
    const int32_t p = static_cast<int32_t>(sizeof(void*));
    // One-dimensional arrays of numbers or characters become host arrays of the matching element
    // type, and Decimal is carried as a 64-bit float. String[], the two-dimensional Int32[,],
    // plain objects, enums, unknown names and a missing name share one fallback, a 4-byte refnum.
    struct Case {
        const char16_t* name;
        const char16_t* element;
        int32_t rank;
        int32_t code, size;
        int32_t elementCode; // arrays: the element's code
    } cases[] = {
        {u"System.SByte", nullptr, 0, QL_TYPE_I8, 1, 0},
        {u"System.Int32", nullptr, 0, QL_TYPE_I32, 4, 0},
        {u"System.UInt64", nullptr, 0, QL_TYPE_U64, 8, 0},
        {u"System.Single", nullptr, 0, QL_TYPE_FLOAT32, 4, 0},
        {u"System.Double", nullptr, 0, QL_TYPE_FLOAT64, 8, 0},
        {u"System.Boolean", nullptr, 0, QL_TYPE_BOOLEAN, 1, 0},
        {u"System.Char", nullptr, 0, QL_TYPE_U16, 2, 0},
        {u"System.Decimal", nullptr, 0, QL_TYPE_FLOAT64, 8, 0},
        {u"System.String", nullptr, 0, QL_TYPE_STRING, p, 0},
        {u"System.DateTime", nullptr, 0, QL_TYPE_MEASURE, 16, 0},
        {u"System.Double[]", u"System.Double", 1, QL_TYPE_ARRAY, p, QL_TYPE_FLOAT64},
        {u"System.Byte[]", u"System.Byte", 1, QL_TYPE_ARRAY, p, QL_TYPE_U8},
        {u"System.Char[]", u"System.Char", 1, QL_TYPE_ARRAY, p, QL_TYPE_U16},
        {u"System.String[]", u"System.String", 1, QL_TYPE_REFNUM, 4, 0},
        {u"System.Int32[,]", u"System.Int32", 2, QL_TYPE_REFNUM, 4, 0},
        {u"System.Object", nullptr, 0, QL_TYPE_REFNUM, 4, 0},
        {u"System.DayOfWeek", nullptr, 0, QL_TYPE_REFNUM, 4, 0},
        {u"Some.Type\u00e9", nullptr, 0, QL_TYPE_REFNUM, 4, 0},
        {nullptr, nullptr, 0, QL_TYPE_REFNUM, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Prepared v(7, typeInfo(c.name, c.element, c.rank));
        ASSERT_EQ(v.rc, 0);
        ASSERT_NE(v.variant, nullptr);
        EXPECT_EQ(v.content.code(), c.code);
        EXPECT_EQ(v.content.size(), c.size);
        const QLRTVariantContent read = v.read();
        EXPECT_EQ(read.domain, 7);
        EXPECT_EQ(read.typeCode, c.code);
        EXPECT_EQ(read.td, v.content.get());
        EXPECT_EQ(read.data, v.data);
        EXPECT_EQ(read.dataSize, static_cast<uint32_t>(c.size));
        EXPECT_EQ(read.arrayRank, c.rank);
        // An address that aligned() returns unchanged already meets the type's alignment.
        EXPECT_EQ(v.content.aligned(reinterpret_cast<uintptr_t>(v.data)),
                  reinterpret_cast<uintptr_t>(v.data));
        const auto* bytes = static_cast<const uint8_t*>(v.data);
        for (int32_t i = 0; i < c.size; ++i)
            EXPECT_EQ(bytes[i], 0) << "the content starts at its default";
        if (c.name) {
            std::string expected;
            // ASCII units become one byte each; the one other character in the table, U+00E9, is
            // C3 A9 in UTF-8. The fixed replacement therefore has to be extended if a case with
            // another character is added.
            for (const char16_t* at = c.name; *at; ++at)
                expected += *at < 0x80 ? std::string(1, static_cast<char>(*at)) : std::string("\xC3\xA9");
            ASSERT_NE(read.typeName, nullptr);
            EXPECT_EQ(std::string(read.typeName), expected);
        } else {
            EXPECT_EQ(read.typeName, nullptr);
        }
        EXPECT_EQ(read.elementTypeName != nullptr, c.element != nullptr);
        if (c.code == QL_TYPE_MEASURE) {
            // query returns a reference of its own, so it is released here apart from v.content;
            // the same holds for the two queries further down.
            auto* m = v.content.query<IqlMeasureDataTypeDescriptor>(IID_IqlMeasureDataTypeDescriptor);
            int32_t kind = 0;
            EXPECT_EQ(m->lpVtbl->GetMeasureKind(m, &kind), 0);
            EXPECT_EQ(kind, QL_MEASURE_KIND_TIMESTAMP);
            m->lpVtbl->Release(m);
        }
        if (c.code == QL_TYPE_ARRAY) {
            auto* a = v.content.query<IqlArrayTypeDescriptor>(IID_IqlArrayTypeDescriptor);
            // isView starts at 1 and rank at 0, which differ from the expected values, so results
            // left unwritten fail the checks.
            int32_t first = 0, isView = 1, rank = 0;
            EXPECT_EQ(a->lpVtbl->GetArrayInfo(a, &first, &isView, &rank), 0);
            EXPECT_EQ(isView, 0);
            EXPECT_EQ(rank, 1);
            IqlTypeDescriptor* element = nullptr;
            ASSERT_EQ(a->lpVtbl->GetElementDescriptor(a, &element), 0);
            Td owned(element);
            EXPECT_EQ(owned.code(), c.elementCode);
            a->lpVtbl->Release(a);
        }
        if (c.code == QL_TYPE_REFNUM) {
            auto* d = v.content.query<IqlDotNetRefnumTypeDescriptor>(IID_IqlDotNetRefnumTypeDescriptor);
            ASSERT_NE(d, nullptr) << "a .NET refnum";
            d->lpVtbl->Release(d);
        }
    }
}

// Destroying a variant releases what its content owns: a string handle, an array handle, a cookie the host
// frees; a cookie the library frees stays for the library.
TEST_F(VariantTest, DestroyReleasesWhatTheContentOwns) {
    {
        Prepared text(1, typeInfo(u"System.String"));
        auto h = reinterpret_cast<LStrHandle>(DSNewHClr(8));
        (*h)->cnt = 4;
        std::memcpy(text.data, &h, sizeof h);
        Prepared numbers(1, typeInfo(u"System.Double[]", u"System.Double", 1));
        const int32_t three[] = {3};
        // numbers.data is the slot for the array handle, so the new array is stored straight into
        // the variant.
        ASSERT_EQ(QLRTArrayNew(numbers.content, three, static_cast<UHandle*>(numbers.data)), 0);
        Prepared hostCookie(1, typeInfo(u"System.Object"));
        // The third argument decides who frees the cookie: with 1 the host does when the variant
        // goes; with 0, used further down, it stays live.
        ASSERT_EQ(DNAllocCookieForObject(1, 9, 1, static_cast<uint32_t*>(hostCookie.data)), 0);
        EXPECT_EQ(delta().handles, 2);
        EXPECT_EQ(delta().cookies, 1);
        EXPECT_EQ(delta().variants, 3);
    }
    EXPECT_EQ(delta().handles, 0);
    EXPECT_EQ(delta().cookies, 0);
    // Declared outside the scope because it has to be released after the variant holding it is
    // gone.
    uint32_t libraryCookie = 0;
    {
        Prepared object(1, typeInfo(u"System.Object"));
        ASSERT_EQ(DNAllocCookieForObject(1, 9, 0, &libraryCookie), 0);
        std::memcpy(object.data, &libraryCookie, sizeof libraryCookie);
    }
    EXPECT_EQ(DNReleaseCookie(libraryCookie), 0) << "still live for the library to release";
}

TEST_F(VariantTest, PreparingAgainReplacesTheContentInPlace) {
    Prepared v(2, typeInfo(u"System.String"));
    auto h = DSNewHClr(4);
    std::memcpy(v.data, &h, sizeof h);
    QlVariant* const before = v.variant;
    QLTypeInfo info = typeInfo(u"System.Int64");
    IqlTypeDescriptor* td = nullptr;
    void* data = nullptr;
    // Both the domain and the type differ from the first preparation, so stale values show.
    // Afterwards v.data and v.content still describe the old string; the new content is reached
    // through data and content.
    ASSERT_EQ(InitQlVarToDNTypeAndGetContents(3, &info, &v.variant, &td, &data), 0);
    Td content(td);
    EXPECT_EQ(v.variant, before);
    EXPECT_EQ(delta().handles, 0) << "the old string was released";
    EXPECT_EQ(content.code(), QL_TYPE_I64);
    const QLRTVariantContent read = v.read();
    EXPECT_EQ(read.domain, 3);
    EXPECT_EQ(read.data, data);
    EXPECT_STREQ(read.typeName, "System.Int64");
}

TEST_F(VariantTest, BadRequestsAreRefusedAndLeaveNothing) {
    QLTypeInfo info = typeInfo(u"System.Int32");
    QlVariant* variant = nullptr;
    IqlTypeDescriptor* td = nullptr;
    void* data = nullptr;
    // Puts non-null junk in both outputs, so the null checks after a call prove that the call
    // cleared them. The values are compared and not followed.
    auto reset = [&] {
        td = reinterpret_cast<IqlTypeDescriptor*>(0x1);
        data = &td;
    };
    reset();
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, nullptr, &variant, &td, &data), QLRT_ERR_ARG);
    EXPECT_EQ(td, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, &info, nullptr, &td, &data), QLRT_ERR_ARG);
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, &info, &variant, nullptr, &data), QLRT_ERR_ARG);
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, &info, &variant, &td, nullptr), QLRT_ERR_ARG);

    struct Case {
        const char* what;
        QLTypeInfo info;
        const char* refused;
        int32_t failures;
        int32_t expected;
    } cases[] = {
        {"a pointer type", typeInfo(u"System.Int32*", u"System.Int32"), nullptr, 0, QLRT_ERR_UNSUPPORTED},
        {"a refused type", typeInfo(u"System.Int32"), "System.Int32", 0, QLRT_ERR_UNSUPPORTED},
        {"an injected failure", typeInfo(u"System.String"), nullptr, 1, QLRT_ERR_MEMORY},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are rewritten for each case: null and 0 lift what the case before left
        // armed.
        QLRTRefuseVariantType(c.refused);
        QLRTFailNextAllocations(c.failures);
        reset();
        variant = nullptr;
        EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, &c.info, &variant, &td, &data), c.expected);
        EXPECT_EQ(variant, nullptr);
        EXPECT_EQ(td, nullptr);
        EXPECT_EQ(data, nullptr);
    }
    QLRTRefuseVariantType(nullptr);
    QLRTFailNextAllocations(0);
    {
        Prepared allowed(1, typeInfo(u"System.Int32"));
        EXPECT_EQ(allowed.rc, 0) << "the refusal is lifted";
    }

    // A real address that the host did not issue: it must be refused and left in the variable, not
    // replaced by a new variant.
    int notAVariant = 0;
    variant = reinterpret_cast<QlVariant*>(&notAVariant);
    reset();
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, &info, &variant, &td, &data), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(variant, reinterpret_cast<QlVariant*>(&notAVariant));
    EXPECT_EQ(td, nullptr);
    QLRTVariantContent content{};
    // These two are argument errors and not rejections; the single rejection reported below is the
    // preparation with the foreign address.
    EXPECT_EQ(QLRTVariantGetContent(nullptr, &content), QLRT_ERR_ARG);
    EXPECT_EQ(QLRTVariantGetContent(variant, nullptr), QLRT_ERR_ARG);
    expectRejections(1);
}

TEST_F(VariantTest, TheVariantTypeDescriptorHoldsAndReleasesVariants) {
    IqlTypeDescriptor* raw = reinterpret_cast<IqlTypeDescriptor*>(0x1);
    ASSERT_EQ(GetQLVariantTDForDotNet(&raw), 0);
    Td variantType(raw);
    EXPECT_EQ(variantType.code(), QL_TYPE_VARIANT);
    EXPECT_EQ(variantType.size(), static_cast<int32_t>(sizeof(void*)));
    EXPECT_EQ(delta().descriptors, 1) << "one reference, the caller's";

    // init has to overwrite the slot without looking at it; releasing the old value would follow
    // this made-up address.
    QlVariant* slot = reinterpret_cast<QlVariant*>(0x1234);
    EXPECT_EQ(variantType.init(&slot), 0);
    EXPECT_EQ(slot, nullptr);
    QLTypeInfo info = typeInfo(u"System.String");
    IqlTypeDescriptor* td = nullptr;
    void* data = nullptr;
    ASSERT_EQ(InitQlVarToDNTypeAndGetContents(1, &info, &slot, &td, &data), 0);
    // Only the descriptor reference is given back here; the variant and the string put into it are
    // left to dispose, which must bring both counts to 0.
    QLRTTypeRelease(td);
    UHandle text = DSNewHClr(4);
    std::memcpy(data, &text, sizeof text);
    EXPECT_EQ(variantType.dispose(&slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(delta().variants, 0);
    EXPECT_EQ(delta().handles, 0);

    Td packed(QLRTTypeNewVariant(QLRT_ALIGN_PACKED));
    // 0x1001 is odd, yet packed alignment leaves it as it is.
    EXPECT_EQ(packed.aligned(0x1001), 0x1001u);
    EXPECT_EQ(QLRTTypeNewVariant(9), nullptr);

    QLRTFailNextAllocations(1);
    raw = reinterpret_cast<IqlTypeDescriptor*>(0x1);
    EXPECT_LT(GetQLVariantTDForDotNet(&raw), 0) << "negative: events are not delivered";
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(GetQLVariantTDForDotNet(nullptr), QLRT_ERR_ARG);
}

} // namespace
