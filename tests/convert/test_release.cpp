// Releasing what a data slot owns, by its host type code: the descriptor's DisposeData for handles, paths
// and clusters, the host for variants, the cookie for .NET refnums, and the cookies of a refnum array one by
// one before the array itself.
#include "ObjectDataTest.h"

#include "convert/QLConvert.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace qltest;

namespace {

// The alignment rule is a parameter because the array test below builds its element descriptor
// under both the natural and the packed rule.
Td dotNetRefnum(int32_t rule = QLRT_ALIGN_NATURAL) {
    return Td(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, rule));
}

// Builds a host string as a 4-byte count followed by the bytes, without a terminating NUL: "abc"
// takes a 7-byte block with a count of 3. The caller owns the handle until a release or dispose()
// takes it.
LStrHandle hostText(const char* text) {
    const auto n = static_cast<uint32_t>(std::strlen(text));
    auto handle = reinterpret_cast<LStrHandle>(DSNewHandle(n + 4));
    (*handle)->cnt = static_cast<int32_t>(n);
    std::memcpy((*handle)->str, text, n);
    return handle;
}

// A cookie the library would give back itself (the host's DisposeData leaves such cookies alone), for an
// object id the test keeps.
struct IssuedCookie {
    // 0 stands for a null object, so a default IssuedCookie describes an element with nothing to
    // give back.
    uint32_t cookie = 0;
    int32_t id = 0;
};

// The cookie and the object id are two separate holds on the same string. Giving back the cookie
// leaves the id in place, so a test must still call release(id) even after ReleaseQlData has taken
// the cookie. hostFrees goes straight to the allocation: 0 for a cookie the library gives back, 1
// for one left to the host.
IssuedCookie issueCookie(const char16_t* text, int32_t hostFrees = 0) {
    InDefaultDomain scope;
    IssuedCookie issued;
    issued.id = ql::ObjectId(managedText(text)).ToNative();
    EXPECT_EQ(DNAllocCookieForObject(1, issued.id, hostFrees, &issued.cookie), 0);
    return issued;
}

// The table entry is looked up by value, so this can be asked about a cookie that has already been
// given back; a negative domain means that it is no longer issued.
bool isLive(uint32_t cookie) {
    return cookieEntry(cookie).domain >= 0;
}

// For releases that must succeed: a failure is not caught here and so fails the calling test.
// Tests that expect or compare a failure use releaseFailure.
void releaseData(void* slot, IqlTypeDescriptor* td) {
    InDefaultDomain scope;
    ql::QLConvert(1).ReleaseQlData(slot, td);
}

// Gives "none" when nothing was raised, otherwise the exception's type name, followed by the
// parameter name for the null argument failures. Comparing with "none" therefore also proves
// success.
std::string releaseFailure(void* slot, IqlTypeDescriptor* td) {
    InDefaultDomain scope;
    return failureOf([&] { ql::QLConvert(1).ReleaseQlData(slot, td); });
}

} // namespace

TEST(ReleaseQlData, NumbersBooleansAndTimestampsOwnNothing) {
    Td i32 = Td::of(QL_TYPE_I32), boolean = Td::of(QL_TYPE_BOOLEAN), recognised = Td::of(QL_TYPE_RECOGNISED);
    Td stamp(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL));
    Td unknown(QLRTTypeNewRaw(11, 8, QLRT_ALIGN_NATURAL));
    for (IqlTypeDescriptor* td : {i32.get(), boolean.get(), recognised.get(), stamp.get(), unknown.get()}) {
        // Nothing is disposed: a DisposeData that would fail shows it.
        QLRTTypeFailOperation(td, 8, QLRT_E_OUTOFMEMORY);
        // Created before anything the iteration might allocate, so that the comparison at the end
        // covers the release calls.
        ConvertLeakCheck leaks;
        const int64_t rejected = QLRTGetCounters().rejected;
        unsigned char slot[16];
        // A recognisable pattern in all 16 bytes, so that a write anywhere in the slot shows, also
        // beyond the size of the smaller types.
        std::memset(slot, 0xA5, sizeof slot);
        EXPECT_EQ(releaseFailure(slot, td), "none");
        for (unsigned char byte : slot)
            EXPECT_EQ(byte, 0xA5);
        // The types in NullArguments refuse a null slot because they have to read a handle or
        // cookie from it; these types have nothing to read.
        EXPECT_EQ(releaseFailure(nullptr, td), "none") << "a slot that is never read may be null";
        EXPECT_EQ(QLRTGetCounters().rejected, rejected);
        leaks.expectNoLeaks();
        QLRTTypeFailOperation(td, 8, 0);
    }
}

TEST(ReleaseQlData, HandlesPathsAndClustersGoThroughDisposeData) {
    Td str = Td::of(QL_TYPE_STRING), path = Td::of(QL_TYPE_PATH), i32 = Td::of(QL_TYPE_I32);
    IqlTypeDescriptor* parts[] = {i32, str};
    Td cluster(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_PACKED));
    IqlTypeDescriptor* stringOnly[] = {str};
    // This cluster has the string as its sole field, so a measure over it occupies one handle and
    // a plain LStrHandle variable can serve as the whole slot further down.
    Td measureCluster(QLRTTypeNewCluster(1, stringOnly, QLRT_ALIGN_PACKED));
    Td measure(QLRTTypeNewMeasure(3, measureCluster));

    {
        ConvertLeakCheck leaks;
        LStrHandle slot = hostText("abc");
        releaseData(&slot, str);
        EXPECT_EQ(slot, nullptr);
        leaks.expectNoLeaks();
    }
    {
        ConvertLeakCheck leaks;
        PathRef* slot = nullptr;
        ASSERT_EQ(FTextToPath(reinterpret_cast<const uint8_t*>("/tmp/x"), 6, &slot), 0);
        releaseData(&slot, path);
        EXPECT_EQ(slot, nullptr);
        leaks.expectNoLeaks();
    }
    {
        // Packed (int32, string): the handle at offset 4. A .NET refnum in a cluster is the host's to free.
        ConvertLeakCheck leaks;
        // Packed data leaves no padding after the int32, so with 8-byte pointers the record is 12
        // bytes and the handle lies at an unaligned address. That is why it is stored with memcpy
        // and not through a typed pointer.
        unsigned char record[4 + sizeof(void*)] = {};
        LStrHandle text = hostText("in a cluster");
        std::memcpy(record + 4, &text, sizeof text);
        releaseData(record, cluster);
        leaks.expectNoLeaks();
    }
    {
        // The cookie of a .NET refnum inside a cluster is not the library's to give back.
        Td refnum = dotNetRefnum();
        IqlTypeDescriptor* refnumOnly[] = {refnum};
        Td refnumCluster(QLRTTypeNewCluster(1, refnumOnly, QLRT_ALIGN_NATURAL));
        ConvertLeakCheck leaks;
        IssuedCookie cookie = issueCookie(u"inside");
        // With a single refnum the cookie is at offset 0, so one uint32_t is the complete cluster
        // record.
        uint32_t record = cookie.cookie;
        releaseData(&record, refnumCluster);
        EXPECT_TRUE(isLive(cookie.cookie));
        // The release above left the cookie issued, so the test has to give it back, and the
        // object id as well, before the leak check can pass.
        DNReleaseCookie(cookie.cookie);
        release(cookie.id);
        leaks.expectNoLeaks();
    }
    {
        ConvertLeakCheck leaks;
        LStrHandle slot = hostText("measure");
        releaseData(&slot, measure);
        EXPECT_EQ(slot, nullptr);
        leaks.expectNoLeaks();
    }
    {
        // A DisposeData that fails is reported; what the slot holds stays there.
        LStrHandle slot = hostText("kept");
        // Operation 8 is the descriptor's DisposeData. The failure is switched off again before
        // the clean-up, by setting the result to 0.
        str.fail(8, QLRT_E_OUTOFMEMORY);
        EXPECT_EQ(releaseFailure(&slot, str), "System.OutOfMemoryException");
        str.fail(8, 0);
        // Reading the text shows that the handle still points at its data after the failed
        // release, so the caller remains its owner and disposes of it.
        EXPECT_EQ(textOf(slot), "kept");
        dispose(slot);
    }
}

TEST(ReleaseQlData, VariantsGoBackToTheHost) {
    Td variantTd(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    // The host counts the releases it refuses. An unchanged count shows that neither the real
    // variant nor the null one led to a refused call.
    const int64_t rejected = QLRTGetCounters().rejected;
    QlVariant* slot = QLRTNewVariant(16);
    ASSERT_NE(slot, nullptr);
    releaseData(&slot, variantTd);
    QlVariant* none = nullptr;
    releaseData(&none, variantTd);
    EXPECT_EQ(QLRTGetCounters().rejected, rejected) << "null is no variant to refuse";
    leaks.expectNoLeaks();
}

// A lone refnum slot, in contrast to one inside a cluster, has its cookie given back by the
// library itself, and only when the refnum is of the .NET kind.
TEST(ReleaseQlData, RefnumSlots) {
    Td dotNet = dotNetRefnum(), other(QLRTTypeNewRefnum(3, nullptr, QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    IssuedCookie a = issueCookie(u"a"), b = issueCookie(u"b");
    uint32_t slot = a.cookie;
    releaseData(&slot, dotNet);
    EXPECT_FALSE(isLive(a.cookie));
    // Another kind's value is no cookie of ours, even when it looks like one.
    slot = b.cookie;
    // The slot holds a cookie that is really issued, so the refnum kind in the descriptor is the
    // one thing that keeps it from being given back.
    releaseData(&slot, other);
    EXPECT_TRUE(isLive(b.cookie));
    // A zero cookie in a slot of its own is a failure, whereas a zero element in an array or view
    // is skipped, as the tests below show.
    slot = 0;
    EXPECT_EQ(releaseFailure(&slot, dotNet), "System.ArgumentNullException: MagicCookie");
    DNReleaseCookie(b.cookie);
    // The id of a is released too: giving back its cookie through ReleaseQlData did not touch the
    // id.
    release(a.id);
    release(b.id);
    leaks.expectNoLeaks();
}

TEST(ReleaseQlData, NullArguments) {
    Td str = Td::of(QL_TYPE_STRING), dotNet = dotNetRefnum();
    Td array(QLRTTypeNewArray(dotNet, 1, 0, 0, QLRT_ALIGN_NATURAL));
    Td variantTd(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    LStrHandle slot = nullptr;
    // The slot's address is valid here, so the missing descriptor alone causes the failure. A null
    // slot below gives the same message, so callers cannot tell the two apart by it.
    EXPECT_EQ(releaseFailure(&slot, nullptr), "System.ArgumentNullException: ReleaseQLData");
    for (IqlTypeDescriptor* td : {str.get(), dotNet.get(), array.get(), variantTd.get()})
        EXPECT_EQ(releaseFailure(nullptr, td), "System.ArgumentNullException: ReleaseQLData");
    leaks.expectNoLeaks();
}

// A 2 x 2 array of .NET refnums: every cookie is given back by the library, then the array by the host's
// DisposeData. 0 is a null object: nothing to give back for it, and the rest of the array is released.
TEST(ReleaseQlData, RefnumArraysReleaseEveryCookieThenTheArray) {
    struct Case {
        const char* name;
        int32_t hostFrees;
        // Counts elements row by row: 1 is row 0, column 1, and 3 is row 1, column 1, the last
        // one.
        int zeroAt; // -1: no element is 0
    } cases[] = {{"library's cookies", 0, -1},
                 {"a null element", 0, 1},
                 {"null first element", 0, 0},
                 {"host's cookies", 1, -1},
                 {"host's cookies and a null element", 1, 3}};
    for (int32_t rule : {QLRT_ALIGN_NATURAL, QLRT_ALIGN_PACKED}) {
        Td refnum = dotNetRefnum(rule);
        Td array(QLRTTypeNewArray(refnum, 2, 0, 0, rule));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rule == QLRT_ALIGN_PACKED ? ", packed" : ""));
            ConvertLeakCheck leaks;
            // Taken before the release, so that a cookie or array handle given back a second time
            // would show as a higher count. This matters most for the cookies marked for the host,
            // which both sides might otherwise try to free.
            const int64_t rejected = QLRTGetCounters().rejected;
            const int32_t dims[2] = {2, 2};
            UHandle handle = nullptr;
            ASSERT_EQ(QLRTArrayNew(array, dims, &handle), 0);
            std::vector<IssuedCookie> issued;
            for (int32_t i = 0; i < 4; ++i) {
                // Turns the running number into row and column: 2 becomes {1, 0} and 3 becomes {1,
                // 1}.
                const int32_t at[2] = {i / 2, i % 2};
                void* element = QLRTArrayElement(handle, array, at);
                ASSERT_NE(element, nullptr);
                IssuedCookie cookie;
                // The element chosen by zeroAt keeps the default cookie 0 and id 0, but still goes
                // into the list, so the list has one entry for every element.
                if (i != c.zeroAt) cookie = issueCookie(u"element", c.hostFrees);
                std::memcpy(element, &cookie.cookie, sizeof cookie.cookie);
                issued.push_back(cookie);
            }
            // The release gets a copy, so the original value remains at hand to compare with the
            // slot and to ask the host about.
            UHandle slot = handle;
            EXPECT_EQ(releaseFailure(&slot, array), "none");
            EXPECT_EQ(QLRTGetCounters().rejected, rejected) << "nothing is released twice";
            EXPECT_EQ(slot, handle) << "the caller's slot keeps its value";
            uint32_t size = 0;
            // The caller's slot still holds the old value, so it cannot show that the array is
            // gone. The host's lookup can: it no longer finds the handle.
            EXPECT_EQ(QLRTGetHandleSize(handle, &size), QLRT_ERR_NOT_FOUND) << "the array is released";
            for (const IssuedCookie& cookie : issued) {
                // A zero cookie was never issued, so there is no table entry to check for it.
                if (cookie.cookie) {
                    EXPECT_FALSE(isLive(cookie.cookie)) << cookie.cookie;
                }
                release(cookie.id);
            }
            leaks.expectNoLeaks();
        }
    }
}

// String elements are not visited one by one by the test or checked singly: the leak check shows
// that their handles went together with the array.
TEST(ReleaseQlData, ArraysOfOtherElementsAreReleasedAsAWhole) {
    Td str = Td::of(QL_TYPE_STRING);
    Td array(QLRTTypeNewArray(str, 1, 0, 0, QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    const int32_t dims[1] = {3};
    UHandle handle = nullptr;
    ASSERT_EQ(QLRTArrayNew(array, dims, &handle), 0);
    for (int32_t i = 0; i < 3; ++i) {
        LStrHandle text = hostText("element");
        // From here on the array owns the text. With one dimension the address of i can serve as
        // the index list.
        std::memcpy(QLRTArrayElement(handle, array, &i), &text, sizeof text);
    }
    UHandle slot = handle;
    releaseData(&slot, array);
    UHandle none = nullptr;
    // A null array in a valid slot is an empty value and raises nothing, unlike a null slot
    // address.
    releaseData(&none, array);
    leaks.expectNoLeaks();
}

// A view shows part of a larger block: only the cookies it shows are given back, then its record.
TEST(ReleaseQlData, RefnumViewsReleaseTheElementsTheyShow) {
    Td refnum = dotNetRefnum();
    Td view(QLRTTypeNewArray(refnum, 2, 1, 0, QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    std::vector<IssuedCookie> issued;
    uint32_t block[3][3];
    for (int i = 0; i < 9; ++i) {
        issued.push_back(issueCookie(u"cell"));
        block[i / 3][i % 3] = issued.back().cookie;
    }
    // Cell 4 is row 1, column 1. Its cookie is removed from the block but stays in the issued
    // list, so it remains live and the test must give it back.
    const int zeroCell = 4;
    block[1][1] = 0; // a null object inside the view
    // Rows 0 and 1, columns 1 and 2 of the 3 x 3 block.
    const int32_t sizes[2] = {2, 2}, distances[2] = {12, 4};
    // Starting at block[0][1], a step of 12 bytes is one row of three 4-byte cookies and a step of
    // 4 is one column. Element {1, 0} of the view is thus 12 bytes on, at block[1][1], the zero
    // cell, and {1, 1} is block[1][2].
    NDimensionalSubArray* record = QLRTViewNew(view, &block[0][1], sizes, distances);
    ASSERT_NE(record, nullptr);
    NDimensionalSubArray* slot = record;
    releaseData(&slot, view);
    const bool shown[9] = {false, true, true, false, true, true, false, false, false};
    for (int i = 0; i < 9; ++i) {
        // The view shows cells 1, 2, 4 and 5. Cell 4 reads as 0, so the cookies of 1, 2 and 5 are
        // given back and the other six must still be live.
        const bool kept = !shown[i] || i == zeroCell;
        EXPECT_EQ(isLive(issued[i].cookie), kept) << i;
        if (kept) DNReleaseCookie(issued[i].cookie);
        release(issued[i].id);
    }
    leaks.expectNoLeaks();
}

// Sizes the count rule refuses (a negative size, more than 2^29 - 1 elements) release no element.
TEST(ReleaseQlData, RefusedCountsReleaseNoElement) {
    Td refnum = dotNetRefnum();
    Td view(QLRTTypeNewArray(refnum, 1, 1, 0, QLRT_ALIGN_NATURAL));
    ConvertLeakCheck leaks;
    IssuedCookie cookie = issueCookie(u"kept");
    // 1 << 29 is one more than the largest accepted count. Both views point at a single cookie, so
    // walking the claimed elements would read past it.
    for (int32_t size : {-1, 1 << 29}) {
        SCOPED_TRACE(size);
        const int32_t distance = 4;
        NDimensionalSubArray* slot = QLRTViewNew(view, &cookie.cookie, &size, &distance);
        ASSERT_NE(slot, nullptr);
        // The refusal is silent: no exception is raised and the cookie stays issued. The test does
        // not free the view records itself, so the leak check after the loop shows that they were
        // released nevertheless.
        EXPECT_EQ(releaseFailure(&slot, view), "none");
        EXPECT_TRUE(isLive(cookie.cookie));
    }
    DNReleaseCookie(cookie.cookie);
    release(cookie.id);
    leaks.expectNoLeaks();
}

// Each row breaks one step of releasing a refnum array and expects the matching managed exception,
// so that a failing descriptor call is not taken for an empty array.
TEST(ReleaseQlData, FailingArrayDescriptorsAreReportedAndReleased) {
    Td refnum = dotNetRefnum();
    Td array(QLRTTypeNewArray(refnum, 1, 0, 0, QLRT_ALIGN_NATURAL));
    // Carries the array type code and the size of a handle but was made as a raw descriptor, so
    // the request for its array interface fails with a cast error and not with a lack of memory.
    Td notAnArray(QLRTTypeNewRaw(QL_TYPE_ARRAY, sizeof(void*), QLRT_ALIGN_NATURAL));
    struct Case {
        const char* name;
        IqlTypeDescriptor* td; // the descriptor made to fail
        // The operation number, counted separately for each kind of descriptor: 9 is the array
        // info on the array but the refnum kind on the element.
        int slot;
        IqlTypeDescriptor* released;
        const char* failure;
    } cases[] = {
        {"no array interface", nullptr, 0, notAnArray, "System.InvalidCastException"},
        {"query interface", array, 0, array, "System.OutOfMemoryException"},
        {"element descriptor", array, 10, array, "System.OutOfMemoryException"},
        {"array info", array, 9, array, "System.OutOfMemoryException"},
        {"element type code", refnum, 4, array, "System.OutOfMemoryException"},
        {"element size", refnum, 5, array, "System.OutOfMemoryException"},
        {"element refnum kind", refnum, 9, array, "System.OutOfMemoryException"},
        {"array size", array, 5, array, "System.OutOfMemoryException"},
        {"array dispose", array, 8, array, "System.OutOfMemoryException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertLeakCheck leaks;
        const int32_t dims[1] = {1};
        UHandle handle = nullptr;
        ASSERT_EQ(QLRTArrayNew(array, dims, &handle), 0);
        IssuedCookie cookie = issueCookie(u"element");
        const int32_t at = 0;
        std::memcpy(QLRTArrayElement(handle, array, &at), &cookie.cookie, sizeof cookie.cookie);
        // Armed only after the array is built and filled, because those calls use the same
        // descriptors and must succeed.
        if (c.td) QLRTTypeFailOperation(c.td, c.slot, QLRT_E_OUTOFMEMORY);
        UHandle slot = handle;
        EXPECT_EQ(releaseFailure(&slot, c.released), c.failure);
        if (c.td) QLRTTypeFailOperation(c.td, c.slot, 0);
        // What was not released stays the test's to give back.
        if (isLive(cookie.cookie)) DNReleaseCookie(cookie.cookie);
        release(cookie.id);
        uint32_t size = 0;
        // How far the release came differs between the rows, so the host is asked first whether
        // the handle still exists; disposing of it unasked could free it twice.
        if (QLRTGetHandleSize(handle, &size) == 0) DSDisposeHandle(handle);
        leaks.expectNoLeaks();
    }
}
