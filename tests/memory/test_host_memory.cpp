// The allocators of memory that crosses to the host, and host functions reached through their stubs.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "platform/Allocators.h"
#include "platform/HostFunctions.h"
#include "reflect/DNObjUtils.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using ql::DNObjUtils;
using ql::alloc::Family;

// Runs the callback and turns its outcome into text the tests can compare: the type name of the
// managed object carried by a ManagedException, or "no failure" when the callback returns. Any
// other C++ exception passes through and fails the calling test. The parameter is a plain function
// pointer, so only lambdas that capture nothing can be passed.
std::string managedTypeOfFailure(void (*allocate)()) {
    try {
        allocate();
    } catch (const ql::mono::ManagedException& e) {
        return qltest::u8(ql::mono::typeNameOf(e.object()));
    }
    return "no failure";
}

TEST(HostMemory, ZeroByteBlocksAreValidAndEveryFamilyReleasesItsOwn) {
    qltest::InDefaultDomain domain;
    qltest::LeakCheck leaks;
    // A request for zero bytes must still give a pointer that is not null, so a caller can read
    // null as failure whatever the size it asked for.
    void* a = DNObjUtils::Malloc(0);
    void* b = DNObjUtils::Calloc(0);
    void* g = DNObjUtils::HAlloc(0);
    ASSERT_TRUE(a && b && g);
    auto* record = static_cast<unsigned char*>(DNObjUtils::Calloc(24));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(record[i], 0);
    // Blocks from Malloc and Calloc both go back through Free, while those of HAlloc need HFree.
    // The two null calls must change nothing, which the leak check after them would notice in its
    // counts.
    DNObjUtils::Free(a);
    DNObjUtils::Free(b);
    DNObjUtils::Free(record);
    DNObjUtils::HFree(g);
    DNObjUtils::Free(nullptr);
    DNObjUtils::HFree(nullptr);
    leaks.expectNoLeaks();
}

TEST(HostMemory, TextsAreCopiesAndNullStaysNull) {
    qltest::InDefaultDomain domain;
    qltest::LeakCheck leaks;
    // The absent text comes in three forms, an empty optional, a null MonoString and nullopt, and
    // each must give null rather than an empty string.
    EXPECT_EQ(DNObjUtils::ToUnicodeString(std::optional<std::u16string_view>()), nullptr);
    EXPECT_EQ(DNObjUtils::ToUnicodeString(static_cast<MonoString*>(nullptr)), nullptr);
    EXPECT_EQ(DNObjUtils::ToAnsiString(std::nullopt), nullptr);
    DNObjUtils::FreeUnicodeString(nullptr);
    DNObjUtils::FreeAnsiString(nullptr);
    DNObjUtils::FreeBSTR(nullptr);

    char16_t* wide = DNObjUtils::ToUnicodeString(ql::mono::str(u"caf\u00e9"));
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    char* ansi = DNObjUtils::ToAnsiString(u"caf\u00e9");
    // The accented letter U+00E9 becomes the two bytes C3 A9, so the four characters take five
    // bytes before the terminator.
    EXPECT_STREQ(ansi, "caf\xc3\xa9");
    char16_t* bstr = DNObjUtils::ToBSTR(u"caf\u00e9");
    // The length counts UTF-16 units, not bytes: c, a, f and U+00E9 make 4.
    EXPECT_EQ(QLSysStringLen(bstr), 4u);
    DNObjUtils::FreeUnicodeString(wide);
    DNObjUtils::FreeAnsiString(ansi);
    QLFreeBSTR(bstr); // the export hosts use
    leaks.expectNoLeaks();
}

TEST(HostMemory, ExhaustedMemoryRaisesTheRuntimesOutOfMemoryException) {
    qltest::InDefaultDomain domain;
    qltest::LeakCheck leaks;
    // One failure is armed for one family just before the call that draws on that family. The call
    // uses it up, so nothing is left armed for the next step or for other tests.
    ql::alloc::failNextAllocations(Family::CrtHeap, 1);
    EXPECT_EQ(managedTypeOfFailure([] { DNObjUtils::Malloc(8); }), "System.OutOfMemoryException");
    ql::alloc::failNextAllocations(Family::GlobalMem, 1);
    EXPECT_EQ(managedTypeOfFailure([] { DNObjUtils::HAlloc(8); }), "System.OutOfMemoryException");
    ql::alloc::failNextAllocations(Family::CoTaskMem, 1);
    EXPECT_EQ(managedTypeOfFailure([] { DNObjUtils::ToUnicodeString(u"x"); }), "System.OutOfMemoryException");
    ql::alloc::failNextAllocations(Family::Bstr, 1);
    EXPECT_EQ(managedTypeOfFailure([] { DNObjUtils::ToBSTR(u"x"); }), "System.OutOfMemoryException");
    leaks.expectNoLeaks();
}

// The stubs keep every argument as the caller passed it, whatever the signature.
TEST(HostStubs, ForwardEveryArgumentAndResult) {
    qltest::LeakCheck leaks;
    namespace host = ql::host;
    EXPECT_EQ(host::Min(-7, 3), -7);
    UHandle h = host::DSNewHClr(3);
    ASSERT_NE(h, nullptr);
    // The handle is made with 3 bytes and must grow to 16 before the copy below. The block is
    // reached through *h after the resize, because resizing may move it.
    EXPECT_EQ(host::DSSetHSzClr(h, 16), 0);
    const char source[] = "0123456789abcdef";
    host::MoveBlock(source, *h, 16);
    EXPECT_EQ(std::memcmp(*h, source, 16), 0);
    EXPECT_EQ(host::DSDisposeHandle(h), 0);

    uint32_t cookie = 0;
    // The domain 3, the object id 0x1234 and the flag 1 are distinct values, so arguments that
    // changed places would show in the lookups below.
    ASSERT_EQ(host::DNAllocCookieForObject(3, 0x1234, 1, &cookie), 0);
    int32_t ignored = 0, objectId = 0;
    ASSERT_EQ(host::DNGetClassInstanceFromCookie(nullptr, cookie, &ignored, &objectId), 0);
    EXPECT_EQ(objectId, 0x1234);
    QLRTCookieEntry entry{};
    ASSERT_EQ(QLRTLookupCookie(cookie, &entry), 0);
    EXPECT_EQ(entry.domain, 3);
    EXPECT_EQ(entry.hostFrees, 1);
    host::DNReleaseCookie(cookie);

    PathRef* path = nullptr;
    const char text[] = "/tmp/a b";
    // The length 8 covers the characters of "/tmp/a b" without the terminator.
    ASSERT_EQ(host::FTextToPath(reinterpret_cast<const uint8_t*>(text), 8, &path), 0);
    EXPECT_NE(host::FIsAPath(path), 0);
    UHandle ctext = host::PathToCString(path);
    ASSERT_NE(ctext, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(*ctext), text);
    host::DSDisposeHandle(ctext);
    // Takes the address of the pointer so that it can also set it to null, which the next line
    // checks.
    host::FDestroyPath(&path);
    EXPECT_EQ(path, nullptr);
    leaks.expectNoLeaks();
}

} // namespace
