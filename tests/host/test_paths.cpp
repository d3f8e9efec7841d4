/*
 * Covers path objects from creation to destruction: FTextToPath or FEmptyPath makes one,
 * PathToCString turns it back into text, and FDestroyPath ends it and nulls the caller's variable.
 * textOf does the reading for the tests and disposes the handle it receives, so the counts in
 * delta() stay balanced. The remaining tests feed in bad text, dead or foreign objects and an
 * injected allocation failure, and check that neither the caller's variable nor a live path is
 * changed.
 */
#include "HostTest.h"

#include <string>

namespace {

using PathTest = HostTest;

// The path's text as PathToCString hands it out, checked for its zero terminator and handle size.
std::string textOf(PathRef* path) {
    UHandle h = PathToCString(path);
    EXPECT_NE(h, nullptr);
    // ASSERT_ macros need a void function, so a null handle is reported by EXPECT_NE and then
    // leaves here before it is dereferenced.
    if (h == nullptr) return "<no handle>";
    uint32_t size = 0;
    EXPECT_EQ(QLRTGetHandleSize(h, &size), 0);
    // The size includes the terminator: "/tmp" arrives as 5 bytes and yields 4 characters. Size 0
    // is guarded because size - 1 would wrap to a huge length.
    std::string text(reinterpret_cast<const char*>(*h), size > 0 ? size - 1 : 0);
    EXPECT_GT(size, 0u);
    if (size > 0) {
        EXPECT_EQ((*h)[size - 1], 0) << "not zero-terminated";
    }
    EXPECT_EQ(DSDisposeHandle(h), 0);
    return text;
}

TEST_F(PathTest, TextRoundTrips) {
    const std::string kTexts[] = {"",
                                  "/",
                                  "/tmp/a b/c.dll",
                                  "relative/dir",
                                  "/home/j\xc3\xbcrgen/\xe6\x97\xa5\xe6\x9c\xac",
                                  std::string(4096, 'x')};
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text.substr(0, 40));
        PathRef* path = nullptr;
        ASSERT_EQ(FTextToPath(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<int32_t>(text.size()), &path),
                  0);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(delta().paths, 1);
        EXPECT_NE(FIsAPath(path), 0);
        EXPECT_EQ(textOf(path), text);
        FDestroyPath(&path);
        EXPECT_EQ(path, nullptr);
        EXPECT_EQ(delta().paths, 0);
    }
}

TEST_F(PathTest, CountLimitsTheText) {
    const char text[] = "/tmp/abcdef";
    PathRef* path = nullptr;
    // The count alone ends the text, which has no zero after its fourth byte.
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uint8_t*>(text), 4, &path), 0);
    EXPECT_EQ(textOf(path), "/tmp");
    FDestroyPath(&path);
}

TEST_F(PathTest, RefusedText) {
    const uint8_t withZero[] = {'/', 't', 0, 'x'};
    const uint8_t plain[] = {'/', 't'};
    // A non-null marker address that is compared and not followed: with it, a refusal that stores
    // null shows up as well as one that stores a new path.
    alignas(16) unsigned char sentinelStorage[32] = {};
    PathRef* const sentinel = reinterpret_cast<PathRef*>(sentinelStorage);
    struct Case {
        const char* name;
        const uint8_t* text;
        int32_t count;
        bool passVariable;
    };
    const Case kCases[] = {
        {"no variable", plain, 2, false},
        {"negative count", plain, -1, true},
        {"null text with bytes", nullptr, 2, true},
        {"zero byte inside", withZero, 4, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PathRef* path = sentinel;
        EXPECT_EQ(FTextToPath(c.text, c.count, c.passVariable ? &path : nullptr), QLRT_ERR_ARG);
        EXPECT_EQ(path, sentinel) << "a refused text touched the variable";
        EXPECT_EQ(delta().paths, 0);
    }
    PathRef* empty = nullptr;
    ASSERT_EQ(FTextToPath(nullptr, 0, &empty), 0) << "no bytes need no text";
    EXPECT_EQ(textOf(empty), "");
    FDestroyPath(&empty);
}

TEST_F(PathTest, EmptyPathNewOrInPlace) {
    PathRef* fresh = FEmptyPath(nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(FIsAPath(fresh), 0);
    EXPECT_EQ(textOf(fresh), "");

    const char text[] = "/usr/lib";
    PathRef* path = nullptr;
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uint8_t*>(text), 8, &path), 0);
    // A live path is emptied in place, so the count below is 2: fresh and this one.
    EXPECT_EQ(FEmptyPath(path), path) << "emptying made a new path";
    EXPECT_EQ(textOf(path), "");
    EXPECT_EQ(delta().paths, 2);

    FDestroyPath(&fresh);
    FDestroyPath(&path);
}

TEST_F(PathTest, ObjectsThatAreNotLivePaths) {
    PathRef* destroyed = FEmptyPath(nullptr);
    ASSERT_NE(destroyed, nullptr);
    // FDestroyPath nulls the variable it is given; destroying through a copy leaves the stale
    // address in destroyed for the loop below.
    PathRef* copy = destroyed;
    FDestroyPath(&copy);
    alignas(16) unsigned char foreignStorage[32] = {};
    PathRef* foreign = reinterpret_cast<PathRef*>(foreignStorage);

    for (PathRef* bad : {destroyed, foreign}) {
        SCOPED_TRACE(bad == foreign ? "foreign" : "destroyed");
        EXPECT_EQ(FIsAPath(bad), 0);
        EXPECT_EQ(PathToCString(bad), nullptr);
        EXPECT_EQ(FEmptyPath(bad), nullptr);
        PathRef* variable = bad;
        FDestroyPath(&variable);
        EXPECT_EQ(variable, bad) << "a path that is not live was nulled as if destroyed";
        expectRejections(3); // PathToCString, FEmptyPath, FDestroyPath; FIsAPath only asks
    }
    EXPECT_EQ(FIsAPath(nullptr), 0);
    FDestroyPath(nullptr);
    PathRef* none = nullptr;
    FDestroyPath(&none);
    EXPECT_EQ(delta().handles, 0);
}

TEST_F(PathTest, PathToCStringHonoursInjectedFailure) {
    PathRef* path = FEmptyPath(nullptr);
    ASSERT_NE(path, nullptr);
    // Armed after the path exists, so the failure falls on the handle that PathToCString has to
    // make.
    QLRTFailNextAllocations(1);
    EXPECT_EQ(PathToCString(path), nullptr);
    EXPECT_EQ(delta().handles, 0);
    EXPECT_NE(FIsAPath(path), 0) << "the failure damaged the path";
    EXPECT_EQ(textOf(path), "");
    FDestroyPath(&path);
}

} // namespace
