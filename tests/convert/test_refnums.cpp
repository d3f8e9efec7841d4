// .NET objects inside host data as refnums: each written object becomes a new handle behind a new cookie of
// the host's object table, and who gives the cookie back depends on the converter.
#include "ObjectDataTest.h"

#include "convert/QLConvert.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace qltest;

namespace {

// A made-up address that serves as a recognisable value. The tests only hand it to the descriptor
// and never follow it.
QLContext* const kContext = reinterpret_cast<QLContext*>(0x5EED);

Td dotNetRefnum() {
    return Td(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, kContext, QLRT_ALIGN_NATURAL));
}

// An id of the default domain for a new String.
int32_t idOfText(const char16_t* text) {
    // Both the string and its handle must be made inside the default domain, since an id works
    // only in the domain it came from. The caller has to release the id.
    InDefaultDomain scope;
    return ql::ObjectId(managedText(text)).ToNative();
}

} // namespace

TEST(Refnums, ObjectsTravelAsNewCookiesOfNewHandles) {
    ConvertLeakCheck leaks;
    // Handles are counted apart from the leak check, as the one behind a cookie lives on until
    // somebody releases it explicitly.
    const int64_t ids = liveObjectIds();
    {
        Td refnum = dotNetRefnum();
        const int32_t id = idOfText(u"abc");
        // One slot starts with all bits set and the other with none, so the outcome cannot depend
        // on what a slot held before.
        uint32_t first = 0xFFFFFFFF, second = 0;
        int32_t host = id;
        ASSERT_EQ(toHost(host, &first, refnum, 0).code, 0);
        ASSERT_EQ(toHost(host, &second, refnum, 0).code, 0);
        EXPECT_EQ(host, id) << "without the free flag the handle stays the host's";
        ASSERT_NE(first, 0u);
        EXPECT_NE(first, second) << "every conversion makes a new cookie";
        // The entries show what the host's table holds for each cookie: the domain, the handle
        // behind it and who has to give the cookie back.
        const QLRTCookieEntry a = cookieEntry(first), b = cookieEntry(second);
        EXPECT_EQ(a.domain, 1);
        EXPECT_EQ(a.hostFrees, 1) << "the domain's converter leaves its cookies to the host";
        EXPECT_NE(a.objectId, id);
        EXPECT_NE(a.objectId, b.objectId) << "and a new handle behind each";
        EXPECT_EQ(cookieValue(first).text, "abc");

        int32_t back = 0;
        ASSERT_EQ(toDotNet(&first, refnum, back).code, 0);
        EXPECT_EQ(valueOf(back).type, "System.String");
        EXPECT_EQ(valueOf(back).text, "abc");
        EXPECT_NE(back, a.objectId) << "reading hands out a handle of its own";
        // Four handles are alive here: the original id, one behind each cookie and the one made by
        // reading. Each needs its own release before the count can return to its start.
        release(back);
        releaseCookieAndHandle(first);
        releaseCookieAndHandle(second);
        release(id);
    }
    EXPECT_EQ(liveObjectIds(), ids);
    leaks.expectNoLeaks();
}

TEST(Refnums, ReadingRefnumValues) {
    Td dotNet = dotNetRefnum();
    Td other(QLRTTypeNewRefnum(3, nullptr, QLRT_ALIGN_NATURAL));
    // A .NET refnum that leads to no object reads as null without an error, whether it is 0 or an
    // unknown cookie. For another kind the number itself is the value, so its 0 becomes a UInt32
    // and not null.
    struct Case {
        const char* name;
        IqlTypeDescriptor* td;
        uint32_t value;
        const char* type;
        const char* text;
    } cases[] = {
        {".NET refnum 0", dotNet, 0, "null", ""},
        {"cookie the host does not know", dotNet, 0xDEADBEEF, "null", ""},
        {"another kind", other, 7, "System.UInt32", "7"},
        {"another kind, 0", other, 0, "System.UInt32", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertLeakCheck leaks;
        uint32_t slot = c.value;
        int32_t id = -1;
        Reply reply = toDotNet(&slot, c.td, id);
        ASSERT_EQ(reply.code, 0) << reply.text;
        EXPECT_EQ(valueOf(id).type, c.type);
        EXPECT_EQ(valueOf(id).text, c.text);
        release(id);
        leaks.expectNoLeaks();
    }
}

TEST(Refnums, OtherKindsAndNullObjectsStoreZero) {
    ConvertLeakCheck leaks;
    const int64_t ids = liveObjectIds();
    {
        Td dotNet = dotNetRefnum();
        Td other(QLRTTypeNewRefnum(3, nullptr, QLRT_ALIGN_PACKED));
        // Packed: the refnum sits at an odd address inside its cluster.
        unsigned char packed[5] = {0x11, 0x55, 0x55, 0x55, 0x55};
        int32_t id = idOfText(u"abc");
        // Only the four bytes from packed + 1 belong to the refnum. The 0x11 in front stands for a
        // neighbouring element and must survive, while the four 0x55 bytes become 0.
        ASSERT_EQ(toHost(id, packed + 1, other, 1).code, 0);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(packed[0], 0x11);
        uint32_t stored = 1;
        // Copied byte by byte, as the odd address is not aligned for reading a uint32_t directly.
        std::memcpy(&stored, packed + 1, sizeof stored);
        EXPECT_EQ(stored, 0u) << "the object is not stored";

        // The direct call of ToRefNum below needs the thread to be in the domain. It passes a null
        // object, and the entry is then given id 0, so both ways of saying null are tried.
        InDefaultDomain scope;
        ql::QLConvert converter(1);
        uint32_t slot = 0x55555555;
        converter.ToRefNum(nullptr, dotNet, &slot);
        EXPECT_EQ(slot, 0u);
        int32_t none = 0;
        slot = 0x55555555;
        ASSERT_EQ(toHost(none, &slot, dotNet, 1).code, 0);
        EXPECT_EQ(slot, 0u);
    }
    EXPECT_EQ(liveObjectIds(), ids);
    leaks.expectNoLeaks();
}

// A cookie the host refuses leaves no handle behind: nothing else could ever release it.
TEST(Refnums, ACookieTheHostRefusesLeavesNoHandle) {
    ConvertLeakCheck leaks;
    const int64_t ids = liveObjectIds();
    {
        Td refnum = dotNetRefnum();
        int32_t id = idOfText(u"abc");
        uint32_t slot = 0x55555555;
        const int64_t cookies = QLRTGetCounters().cookies;
        // The handle for the cookie has to exist before the host is asked for the cookie. When
        // that request fails, the conversion must release the handle again, which the count at the
        // end of the test checks.
        QLRTFailNextAllocations(1);
        const Reply reply = toHost(id, &slot, refnum, 0);
        // Ends the planted failure before anything else needs memory from the host.
        QLRTFailNextAllocations(0);
        EXPECT_EQ(reply.code, QLRT_ERR_MEMORY);
        EXPECT_NE(reply.text.find("could not issue a cookie"), std::string::npos) << reply.text;
        // The old 0x55555555 is gone, so the host cannot mistake leftover data for a cookie.
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(QLRTGetCounters().cookies, cookies);
        release(id);
    }
    EXPECT_EQ(liveObjectIds(), ids);
    leaks.expectNoLeaks();
}

// The converter of one event callback keeps the cookies it makes and gives them back itself.
TEST(Refnums, ACallbackConverterReleasesTheCookiesItRecorded) {
    InDefaultDomain scope;
    Td refnum = dotNetRefnum();
    ConvertLeakCheck leaks;
    const int64_t ids = liveObjectIds();
    const int64_t cookies = QLRTGetCounters().cookies;
    ql::QLConvert converter(1);
    // From here on the converter records the cookies it makes and marks them with hostFrees 0,
    // where the domain's converter in the first test marks them with 1.
    converter.QLFreesCookies(false);
    EXPECT_FALSE(converter.QLFreesCookies());
    uint32_t slots[3] = {};
    const char16_t* texts[] = {u"one", u"two", u"three"};
    for (int i = 0; i < 3; ++i)
        converter.ConvertToQLType(managedText(texts[i]), &slots[i], refnum);
    // The handles are noted while the cookies are still valid. After ReleaseCookies the entries
    // are gone, and nothing would lead to the handles any more.
    std::vector<int32_t> handles;
    for (int i = 0; i < 3; ++i) {
        const QLRTCookieEntry entry = cookieEntry(slots[i]);
        EXPECT_EQ(entry.hostFrees, 0) << i;
        EXPECT_EQ(valueOf(entry.objectId).text, u8(texts[i]));
        handles.push_back(entry.objectId);
    }
    // Setting the property again does not touch the cookies already made.
    converter.QLFreesCookies(true);
    // The three cookies are still there: changing the property neither releases them nor makes the
    // converter forget them, so the next call can give them back.
    EXPECT_EQ(QLRTGetCounters().cookies, cookies + 3);
    converter.ReleaseCookies();
    for (uint32_t cookie : slots)
        EXPECT_EQ(cookieEntry(cookie).domain, -1) << cookie;
    // The host counts the cookies it rejects. Had the converter kept its record, the second
    // release would offer the same three again and raise this number.
    const int64_t rejected = QLRTGetCounters().rejected;
    converter.ReleaseCookies();
    EXPECT_EQ(QLRTGetCounters().rejected, rejected) << "a second release has nothing left to give back";
    // The handles behind the cookies belong to the host's object table, not to the converter.
    EXPECT_EQ(liveObjectIds(), ids + 3);
    for (int32_t handle : handles)
        release(handle);
    leaks.expectNoLeaks();
}

TEST(Refnums, ACookieForAReleasedHandleIsTheHandlesError) {
    Td refnum = dotNetRefnum();
    int32_t id = idOfText(u"gone");
    uint32_t cookie = 0;
    // The free flag ends the original handle only. The cookie has a handle of its own, so the
    // string is still reachable through it.
    ASSERT_EQ(toHost(id, &cookie, refnum, 1).code, 0);
    // Removes the handle but leaves the cookie in the host's table. The lookup of the cookie then
    // succeeds and the handle fails, which is an error, whereas an unknown cookie reads as null.
    release(cookieEntry(cookie).objectId);
    int32_t back = 0;
    Reply reply = toDotNet(&cookie, refnum, back);
    EXPECT_EQ(reply.code, 1172);
    EXPECT_NE(reply.text.find("TARGET handle: 0x"), std::string::npos) << reply.text;
    EXPECT_EQ(back, 0);
    // Only the cookie is left to give back, as its handle was released above.
    DNReleaseCookie(cookie);
}

TEST(Refnums, FailingDescriptorsAreReportedAndReleased) {
    Td refnum = dotNetRefnum();
    Td notARefnum(QLRTTypeNewRaw(QL_TYPE_REFNUM, 4, QLRT_ALIGN_NATURAL));
    struct Case {
        const char* name;
        IqlTypeDescriptor* td;
        int slot; // -1: the descriptor itself answers no refnum interface
        bool read;
        const char* type;
    } cases[] = {
        {"no refnum interface, read", notARefnum, -1, true, "System.InvalidCastException"},
        {"no refnum interface, write", notARefnum, -1, false, "System.InvalidCastException"},
        {"query interface", refnum, 0, true, "System.OutOfMemoryException"},
        {"refnum kind, read", refnum, 9, true, "System.OutOfMemoryException"},
        {"refnum kind, write", refnum, 9, false, "System.OutOfMemoryException"},
        {"context", refnum, 10, true, "System.OutOfMemoryException"},
    };
    // Taken once before the loop and compared once after it, so a handle left behind by any of the
    // rows makes the test fail.
    const int64_t ids = liveObjectIds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertLeakCheck leaks;
        if (c.slot >= 0) QLRTTypeFailOperation(c.td, c.slot, QLRT_E_OUTOFMEMORY);
        uint32_t slot = 0x1234;
        int32_t id = c.read ? 0 : idOfText(u"x");
        // A writing row hands over its id with the free flag, so the string's handle is released
        // although the conversion fails.
        Reply reply = c.read ? toDotNet(&slot, c.td, id) : toHost(id, &slot, c.td, 1);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_NE(reply.text.find(std::string("<b>") + c.type + "</b>"), std::string::npos) << reply.text;
        EXPECT_EQ(id, 0);
        // Four rows share the one refnum descriptor, so each must leave it working for the next.
        if (c.slot >= 0) QLRTTypeFailOperation(c.td, c.slot, 0);
        leaks.expectNoLeaks();
    }
    EXPECT_EQ(liveObjectIds(), ids);
}
