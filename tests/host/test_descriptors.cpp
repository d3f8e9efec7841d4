// Every descriptor family of the reference host: injected failures on each of its slots, and refnums.
#include "HostTest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using DescriptorTest = HostTest;

// The result injected into a slot. It only has to differ from 0, which means success in these
// calls.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

// Calls slot n of td with valid arguments and gives back what it obtained; the slot's result.
int32_t callSlot(IqlTypeDescriptor* td, int slot, int32_t typeCode) {
    // All zero, so InitData and DisposeData work on a slot that owns nothing. The alignment of 16
    // makes data + 1 a misaligned address for AlignData.
    alignas(16) uint8_t data[64] = {};
    void* out = nullptr;
    const auto* base = td->lpVtbl;
    // Slots are positions in the method table. These mean the same for every family; 9 and 10
    // belong to the derived interfaces, so below this switch typeCode decides which interface to
    // call.
    switch (slot) {
    case 0: {
        const int32_t rc = base->QueryInterface(td, &IID_IUnknown, &out);
        if (rc == 0) base->Release(td);
        return rc;
    }
    case 4: {
        int32_t code = 0;
        return base->GetTypeCode(td, &code);
    }
    case 5: {
        int32_t size = 0;
        return base->GetDataSize(td, &size);
    }
    case 6:
        return base->AlignData(td, data + 1, &out);
    case 7:
        return base->InitData(td, data);
    case 8:
        // Passes the whole buffer as the range, which is larger than one value; zeros beyond the
        // value own nothing either.
        return base->DisposeData(td, data, data + sizeof data);
    default:
        break;
    }
    if (typeCode == QL_TYPE_CLUSTER) {
        auto* c = reinterpret_cast<IqlClusterTypeDescriptor*>(td);
        int32_t count = 0;
        IqlTypeDescriptor** elements = nullptr;
        // On success the caller owns both the block of pointers and one reference to each element.
        // The references must go first, as the block is needed to find them.
        const int32_t rc = c->lpVtbl->GetElementDescriptors(c, &count, &elements);
        for (int32_t i = 0; rc == 0 && i < count; ++i)
            QLRTTypeRelease(elements[i]);
        if (rc == 0) DSDisposePtr(elements);
        return rc;
    }
    if (typeCode == QL_TYPE_MEASURE) {
        auto* m = reinterpret_cast<IqlMeasureDataTypeDescriptor*>(td);
        int32_t kind = 0;
        if (slot == 9) return m->lpVtbl->GetMeasureKind(m, &kind);
        // Not null on purpose: after a failure the check below proves that the method cleared its
        // output instead of leaving it alone.
        IqlTypeDescriptor* cluster = reinterpret_cast<IqlTypeDescriptor*>(0x1);
        const int32_t rc = m->lpVtbl->GetClusterDescriptor(m, &cluster);
        if (rc == 0) QLRTTypeRelease(cluster);
        if (rc != 0) {
            EXPECT_EQ(cluster, nullptr);
        }
        return rc;
    }
    if (typeCode == QL_TYPE_ARRAY || typeCode == QL_TYPE_ARRAY_RO) {
        auto* a = reinterpret_cast<IqlArrayTypeDescriptor*>(td);
        int32_t first = 0, isView = 0, rank = 0;
        if (slot == 9) return a->lpVtbl->GetArrayInfo(a, &first, &isView, &rank);
        // The same marker as for the measure: a failed call must replace it with null.
        IqlTypeDescriptor* element = reinterpret_cast<IqlTypeDescriptor*>(0x1);
        const int32_t rc = a->lpVtbl->GetElementDescriptor(a, &element);
        if (rc == 0) QLRTTypeRelease(element);
        if (rc != 0) {
            EXPECT_EQ(element, nullptr);
        }
        return rc;
    }
    if (typeCode == QL_TYPE_REFNUM) {
        int32_t kind = 0;
        if (slot == 9) {
            auto* r = reinterpret_cast<IqlRefnumTypeDescriptor*>(td);
            return r->lpVtbl->GetRefnumKind(r, &kind);
        }
        // Valid only for the .NET kind, which is why the other refnum in the family table lists
        // slot 9 but not 10.
        auto* d = reinterpret_cast<IqlDotNetRefnumTypeDescriptor*>(td);
        QLContext* context = nullptr;
        return d->lpVtbl->GetContext(d, &context);
    }
    // A slot listed for a family without a matching call above ends here and fails the test,
    // instead of passing unnoticed.
    ADD_FAILURE() << "no slot " << slot << " for code " << typeCode;
    return 0;
}

// Makes each slot fail once and then work again, which shows that an injected failure stays on its
// own slot and leaves no damage behind. TearDown adds that the failed calls kept no references.
TEST_F(DescriptorTest, EveryOperationFailsOnRequestAndRecovers) {
    Td i32 = Td::of(QL_TYPE_I32), str = Td::of(QL_TYPE_STRING);
    IqlTypeDescriptor* parts[] = {i32, str};
    Td cluster(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_NATURAL));
    // Only its address is used, as a context pointer that is not null.
    int context = 0;
    // Owns its descriptor, so the whole table is released when the test ends. extraSlots names the
    // methods that go beyond the common ones.
    struct Family {
        const char* name;
        Td td;
        std::vector<int> extraSlots;
    };
    Family families[] = {
        {"leaf", Td::of(QL_TYPE_FLOAT64), {}},
        {"string", Td::of(QL_TYPE_STRING, QLRT_ALIGN_PACKED), {}},
        {"cluster", Td(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_PACKED)), {9}},
        {"timestamp", Td(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL)), {9}},
        {"measure", Td(QLRTTypeNewMeasure(3, cluster)), {9, 10}},
        {"array", Td(QLRTTypeNewArray(cluster, 2, 0, 0, QLRT_ALIGN_NATURAL)), {9, 10}},
        {"array view", Td(QLRTTypeNewArray(i32, 1, 1, 1, QLRT_ALIGN_PACKED)), {9, 10}},
        {".NET refnum",
         Td(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, reinterpret_cast<QLContext*>(&context),
                              QLRT_ALIGN_NATURAL)),
         {9, 10}},
        {"other refnum", Td(QLRTTypeNewRefnum(7, nullptr, QLRT_ALIGN_PACKED)), {9}},
        {"variant", Td(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL)), {}},
    };
    for (Family& f : families) {
        ASSERT_NE(f.td.get(), nullptr) << f.name;
        // Read before any failure is injected: slot 4 is GetTypeCode itself, and while it fails
        // code() would give -1 and callSlot would choose the wrong interface.
        const int32_t code = f.td.code();
        std::vector<int> slots = {0, 4, 5, 6, 7, 8};
        slots.insert(slots.end(), f.extraSlots.begin(), f.extraSlots.end());
        for (int slot : slots) {
            SCOPED_TRACE(testing::Message() << f.name << " slot " << slot);
            ASSERT_EQ(QLRTTypeFailOperation(f.td, slot, kFail), 0);
            EXPECT_EQ(callSlot(f.td, slot, code), kFail);
            // A result of 0 switches the injection off; the next call must succeed.
            ASSERT_EQ(QLRTTypeFailOperation(f.td, slot, 0), 0);
            EXPECT_EQ(callSlot(f.td, slot, code), 0);
        }
    }
    // In a COM table 1 and 2 are AddRef and Release, which return counts rather than results. -1
    // and 11 lie outside the range used here.
    for (int slot : {-1, 1, 2, 3, 11})
        EXPECT_EQ(QLRTTypeFailOperation(i32, slot, kFail), QLRT_ERR_ARG) << slot;
    EXPECT_EQ(QLRTTypeFailOperation(reinterpret_cast<IqlTypeDescriptor*>(&context), 4, kFail),
              QLRT_ERR_NOT_FOUND);
    expectRejections(1);
}

// The kind decides whether the .NET interface exists, and the rule only sets the alignment. The
// value is 4 bytes in all cases.
TEST_F(DescriptorTest, RefnumsAnswerTheirKindAndContext) {
    int hostContext = 0;
    auto* ctx = reinterpret_cast<QLContext*>(&hostContext);
    struct Case {
        int32_t kind, rule;
        bool dotNet;
        int32_t align;
    } cases[] = {{QL_REFNUM_KIND_DOTNET, QLRT_ALIGN_NATURAL, true, 4},
                 {QL_REFNUM_KIND_DOTNET, QLRT_ALIGN_PACKED, true, 1},
                 {0, QLRT_ALIGN_NATURAL, false, 4},
                 {25, QLRT_ALIGN_PACKED, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " rule " << c.rule);
        Td refnum(QLRTTypeNewRefnum(c.kind, ctx, c.rule));
        ASSERT_NE(refnum.get(), nullptr);
        EXPECT_EQ(refnum.code(), QL_TYPE_REFNUM);
        EXPECT_EQ(refnum.size(), 4);
        // With align 4, 0x1001 + 3 = 0x1004, already a multiple; packed leaves 0x1001.
        EXPECT_EQ(refnum.aligned(0x1001), (0x1001u + c.align - 1) / c.align * c.align);
        auto* r = refnum.query<IqlRefnumTypeDescriptor>(IID_IqlRefnumTypeDescriptor);
        ASSERT_NE(r, nullptr);
        int32_t kind = -1;
        EXPECT_EQ(r->lpVtbl->GetRefnumKind(r, &kind), 0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(r->lpVtbl->GetRefnumKind(r, nullptr), QLRT_E_POINTER);
        r->lpVtbl->Release(r);
        auto* d = refnum.query<IqlDotNetRefnumTypeDescriptor>(IID_IqlDotNetRefnumTypeDescriptor);
        // Another kind must refuse the interface even though a context was passed when it was
        // made.
        EXPECT_EQ(d != nullptr, c.dotNet);
        if (d) {
            QLContext* given = nullptr;
            EXPECT_EQ(d->lpVtbl->GetContext(d, &given), 0);
            EXPECT_EQ(given, ctx);
            d->lpVtbl->Release(d);
        }
        // Starts non-zero so that the 0 left by InitData is seen to be written.
        uint32_t slot = 77;
        EXPECT_EQ(refnum.init(&slot), 0);
        EXPECT_EQ(slot, 0u);
    }
    Td none(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, QLRT_ALIGN_NATURAL));
    auto* d = none.query<IqlDotNetRefnumTypeDescriptor>(IID_IqlDotNetRefnumTypeDescriptor);
    // Starts as a real pointer: a missing context is a successful answer of null, not an error and
    // not an untouched output.
    QLContext* given = ctx;
    EXPECT_EQ(d->lpVtbl->GetContext(d, &given), 0);
    EXPECT_EQ(given, nullptr);
    d->lpVtbl->Release(d);
    EXPECT_EQ(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, ctx, 5), nullptr);
}

// A .NET refnum slot owns the cookies the host frees; the library's own cookies, other kinds' values and
// cookies already released are left alone.
TEST_F(DescriptorTest, RefnumDisposeReleasesOnlyCookiesTheHostFrees) {
    // Follows the cookie count step by step: 2 after both allocations, still 2 after the disposes
    // that must do nothing, and 1 once the cookie the host frees is gone.
    Td dotNet(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, QLRT_ALIGN_NATURAL));
    Td other(QLRTTypeNewRefnum(3, nullptr, QLRT_ALIGN_NATURAL));
    uint32_t hostFrees = 0, libraryFrees = 0;
    ASSERT_EQ(DNAllocCookieForObject(1, 11, 1, &hostFrees), 0);
    ASSERT_EQ(DNAllocCookieForObject(1, 12, 0, &libraryFrees), 0);

    uint32_t slot = libraryFrees;
    EXPECT_EQ(dotNet.dispose(&slot), 0);
    EXPECT_EQ(delta().cookies, 2);
    slot = hostFrees;
    EXPECT_EQ(other.dispose(&slot), 0);
    EXPECT_EQ(slot, hostFrees) << "another kind's value is opaque";
    EXPECT_EQ(delta().cookies, 2);
    EXPECT_EQ(dotNet.dispose(&slot), 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(delta().cookies, 1);
    slot = hostFrees; // released already, as the library's array walk leaves it
    // Succeeds without effect. No rejection is announced, so the host must not count a dead cookie
    // in a slot as misuse, unlike a second DNReleaseCookie.
    EXPECT_EQ(dotNet.dispose(&slot), 0);

    // The same inside a cluster and an array: each element as its own type.
    uint32_t inCluster = 0, inArray[2] = {};
    ASSERT_EQ(DNAllocCookieForObject(1, 13, 1, &inCluster), 0);
    ASSERT_EQ(DNAllocCookieForObject(1, 14, 1, &inArray[0]), 0);
    ASSERT_EQ(DNAllocCookieForObject(1, 15, 1, &inArray[1]), 0);
    Td i32 = Td::of(QL_TYPE_I32);
    IqlTypeDescriptor* parts[] = {i32, dotNet};
    Td cluster(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_NATURAL));
    // Matches the cluster's layout: two 4-byte parts without padding, the plain number first and
    // the cookie at offset 4.
    int32_t record[2] = {5, static_cast<int32_t>(inCluster)};
    EXPECT_EQ(cluster.dispose(record), 0);
    Td refnums(QLRTTypeNewArray(dotNet, 1, 0, 0, QLRT_ALIGN_NATURAL));
    const int32_t two[] = {2};
    UHandle h = nullptr;
    ASSERT_EQ(QLRTArrayNew(refnums, two, &h), 0);
    for (int32_t i = 0; i < 2; ++i)
        *static_cast<uint32_t*>(QLRTArrayElement(h, refnums, &i)) = inArray[i];
    EXPECT_EQ(refnums.dispose(&h), 0);
    // The three cookies from the cluster and the array are gone; the one left is libraryFrees,
    // which no dispose may take and the test has to release itself.
    EXPECT_EQ(delta().cookies, 1);
    EXPECT_EQ(DNReleaseCookie(libraryFrees), 0);
}

} // namespace
