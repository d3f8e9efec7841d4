/*
 * Follows a cookie from allocation through lookup to release. A cookie is a non-zero number that
 * the host maps to a domain, an object id and a flag for who frees it;
 * DNGetClassInstanceFromCookie and QLRTLookupCookie read that entry until DNReleaseCookie removes
 * it. The tests require a fresh number for each allocation, even for the same object or after a
 * release, and untouched outputs when a call is refused.
 */
#include "HostTest.h"

#include <set>
#include <vector>

namespace {

using CookieTest = HostTest;

TEST_F(CookieTest, IssueLookUpRelease) {
    struct Case {
        int32_t domain, objectId, hostFrees, recordedHostFrees;
    };
    // The first two rows name the same object and must still get different cookies. The flag is
    // recorded as 0 or 1, so 5 and -1 both become 1.
    constexpr Case kCases[] = {{1, 0x00010001, 1, 1}, {1, 0x00010001, 0, 0}, {2, -7, 5, 1}, {0, 42, -1, 1}};
    std::vector<uint32_t> cookies;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "domain " << c.domain << " object " << c.objectId);
        uint32_t cookie = 0;
        ASSERT_EQ(DNAllocCookieForObject(c.domain, c.objectId, c.hostFrees, &cookie), 0);
        EXPECT_NE(cookie, 0u);
        cookies.push_back(cookie);

        QLRTCookieEntry entry{};
        ASSERT_EQ(QLRTLookupCookie(cookie, &entry), 0);
        EXPECT_EQ(entry.domain, c.domain);
        EXPECT_EQ(entry.objectId, c.objectId);
        EXPECT_EQ(entry.hostFrees, c.recordedHostFrees);

        // The call must overwrite 123 with 0. Later calls pass null for this output, so it is
        // optional.
        int32_t ignored = 123, objectId = 0;
        ASSERT_EQ(DNGetClassInstanceFromCookie(nullptr, cookie, &ignored, &objectId), 0);
        EXPECT_EQ(objectId, c.objectId);
        EXPECT_EQ(ignored, 0);
    }
    EXPECT_EQ(std::set<uint32_t>(cookies.begin(), cookies.end()).size(), cookies.size())
        << "the same object twice must get two cookies";
    EXPECT_EQ(delta().cookies, static_cast<int64_t>(cookies.size()));

    for (uint32_t cookie : cookies)
        EXPECT_EQ(DNReleaseCookie(cookie), 0);
    EXPECT_EQ(delta().cookies, 0);
    for (uint32_t cookie : cookies) {
        // No valid row uses -99, so a failed lookup that wrote its output would show.
        int32_t objectId = -99;
        EXPECT_EQ(DNGetClassInstanceFromCookie(nullptr, cookie, nullptr, &objectId), QLRT_ERR_NOT_FOUND);
        EXPECT_EQ(objectId, -99) << "an unknown cookie wrote an object id";
        QLRTCookieEntry entry{};
        EXPECT_EQ(QLRTLookupCookie(cookie, &entry), QLRT_ERR_NOT_FOUND);
    }
}

TEST_F(CookieTest, ReleasedCookiesAreNotReissued) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(DNAllocCookieForObject(1, 5, 0, &first), 0);
    ASSERT_EQ(DNReleaseCookie(first), 0);
    ASSERT_EQ(DNAllocCookieForObject(1, 6, 0, &second), 0);
    EXPECT_NE(second, first) << "a stale cookie would name the new object";
    int32_t objectId = 0;
    EXPECT_EQ(DNGetClassInstanceFromCookie(nullptr, first, nullptr, &objectId), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(DNReleaseCookie(first), QLRT_ERR_NOT_FOUND);
    // Only the second release counts as misuse. Looking up a dead cookie is refused without being
    // counted, as IssueLookUpRelease shows by announcing none.
    expectRejections(1);
    EXPECT_EQ(DNReleaseCookie(second), 0);
}

TEST_F(CookieTest, RefusedArguments) {
    // A value to recognise: a refused allocation must leave it in place.
    uint32_t cookie = 77;
    EXPECT_EQ(DNAllocCookieForObject(1, 5, 1, nullptr), QLRT_ERR_ARG);
    EXPECT_EQ(DNAllocCookieForObject(1, 0, 1, &cookie), QLRT_ERR_ARG) << "object id 0 is no object";
    EXPECT_EQ(cookie, 77u);
    EXPECT_EQ(DNGetClassInstanceFromCookie(nullptr, 1, nullptr, nullptr), QLRT_ERR_ARG);
    int32_t objectId = 0;
    EXPECT_EQ(DNGetClassInstanceFromCookie(nullptr, 0, nullptr, &objectId), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(DNReleaseCookie(0), QLRT_ERR_NOT_FOUND);
    expectRejections(1);
    EXPECT_EQ(QLRTLookupCookie(1, nullptr), QLRT_ERR_ARG);
    EXPECT_EQ(delta().cookies, 0);
}

} // namespace
