/*
 * Checks ObjectId, the value that stands for a managed object as a 32-bit number, and the
 * HandleTable layout behind it. An object goes in through the constructor, travels as the number
 * from ToNative, and comes back through Target once a new ObjectId is built from that number.
 * Finalize releases the handle, but the value keeps its number, so later uses can be seen to fail.
 * Handles belong to the domain that was current when they were made, so each test opens a scope
 * before it touches an object. The last test works on the bits alone and needs none.
 */
#include "LibraryFixture.h"
#include "RuntimeTest.h"

#include "core/HandleTable.h"
#include "entry/CrossDomainServer.h"
#include "platform/Managed.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/mono-gc.h>
#include <regex>

using ql::HandleTable;
using ql::ObjectId;
using namespace qltest;

namespace {

const ql::mono::Method kGetCurrentThreadId{"mscorlib", "System", "AppDomain", "GetCurrentThreadId()"};

// Builds the ending of the expected messages from the current domain and thread. It must therefore
// run on the same thread and in the same scope as the call whose text it is compared with.
std::string whereText() {
    const auto thread = ql::mono::unbox<std::int32_t>(kGetCurrentThreadId.call(nullptr));
    return " in domain [" + std::string(mono_domain_get_friendly_name(mono_domain_get())) + "] and thread " +
           std::to_string(thread);
}

MonoObject* text(const char16_t* value) {
    return reinterpret_cast<MonoObject*>(ql::mono::str(value));
}

} // namespace

TEST(ObjectId, NullObjectIsTheZeroValue) {
    InDefaultDomain scope;
    // The cast names the object constructor, so this tests a null object and not a number.
    ObjectId id(static_cast<MonoObject*>(nullptr));
    EXPECT_EQ(id.ToNative(), 0);
    EXPECT_TRUE(id.IsNull());
    EXPECT_FALSE(id.IsNonNull());
    EXPECT_EQ(id.Target(), nullptr);
    // Releasing null does nothing, unlike releasing a dead handle, which raises.
    EXPECT_NO_THROW(id.Finalize());
    EXPECT_EQ(u8(id.ToString()), "NULL ObjectId");
    EXPECT_TRUE(id == ObjectId::Zero);
    EXPECT_TRUE(id.Equals(static_cast<MonoObject*>(nullptr)));
    EXPECT_FALSE(id.Equals(text(u"abc")));
}

TEST(ObjectId, LiveHandleKeepsItsObjectThroughCollections) {
    InDefaultDomain scope;
    // The box is kept in no variable, so the handle is what has to keep it alive.
    ObjectId id(ql::mono::boxInt32(4711));
    ASSERT_NE(id.ToNative(), 0);
    // Collects the oldest generation, and with it all younger ones, three times. An object without
    // a strong handle could be gone after that.
    for (int i = 0; i < 3; ++i)
        mono_gc_collect(mono_gc_max_generation());
    ASSERT_NE(id.Target(), nullptr);
    EXPECT_EQ(ql::mono::unbox<std::int32_t>(id.Target()), 4711);
    EXPECT_EQ(ObjectId(id.ToNative()).Target(), id.Target()) << "the host form rebuilds the same handle";
    id.Finalize();
}

TEST(ObjectId, ToStringShowsHandleHashTextAndPlace) {
    InDefaultDomain scope;
    MonoObject* abc = text(u"abc");
    ObjectId id(abc);
    const std::int32_t hash = ql::mono::hashCodeOf(abc);
    EXPECT_EQ(u8(id.ToString()),
              "ObjectId handle: 0x" + hex(id.ToNative()) + " for obj 0x" + hex(hash) + "[abc]" + whereText());
    // 64 bits take at most 16 hex digits, so 24 characters leave room for the ending zero.
    char wide[24];
    // Widening as a signed number first repeats the sign bit, and only then is the value printed
    // as unsigned. An id of 0x80000001 gives FFFFFFFF80000001.
    std::snprintf(wide, sizeof wide, "%llX",
                  static_cast<unsigned long long>(static_cast<long long>(id.ToIntPtr())));
    EXPECT_EQ(u8(id.ToString(u"X")), wide) << "m_ref as a 64-bit integer";
    EXPECT_EQ(u8(id.ToString(u"D")), std::to_string(id.ToIntPtr()));
    // Finalize leaves the number in place, so the handle part of the text stays the same while
    // hash and object turn into 0 and <null>.
    id.Finalize();
    // A released value no longer has a target, and the text says so instead of raising.
    EXPECT_EQ(u8(id.ToString()),
              "ObjectId handle: 0x" + hex(id.ToNative()) + " for obj 0x0[<null>]" + whereText());
}

TEST(ObjectId, ToStringAndEqualsOfABoxedValue) {
    InDefaultDomain scope;
    ObjectId id(ql::mono::boxInt32(42));
    // The hash of an Int32 is the number itself, so 42 appears as 0x2A.
    EXPECT_EQ(u8(id.ToString()),
              "ObjectId handle: 0x" + hex(id.ToNative()) + " for obj 0x2A[42]" + whereText());
    // A new box each time: the comparison goes by the boxed value, not by the object's address.
    EXPECT_TRUE(id.Equals(ql::mono::boxInt32(42)));
    EXPECT_FALSE(id.Equals(ql::mono::boxInt32(43)));
    id.Finalize();
}

TEST(ObjectId, TwoHandlesOfOneObjectDifferButEqualIt) {
    InDefaultDomain scope;
    MonoObject* abc = text(u"abc");
    ObjectId a(abc), b(abc);
    EXPECT_TRUE(a != b);
    // Between two ObjectIds the handles are compared, so a and b differ although they lead to one
    // object. Compared with an object, the referenced object decides.
    EXPECT_FALSE(a.Equals(b));
    EXPECT_TRUE(a.Equals(abc));
    EXPECT_TRUE(b.Equals(text(u"abc"))) << "the referenced object's own equality";
    EXPECT_FALSE(a.Equals(text(u"abd")));
    EXPECT_FALSE(a.Equals(static_cast<MonoObject*>(nullptr)));
    // An IntPtr is a special case: it is compared with the handle's own value. That is why a
    // equals this box and b, which has another handle for the same text, does not.
    std::intptr_t raw = a.ToIntPtr();
    MonoObject* boxedPointer = mono_value_box(mono_domain_get(), mono_get_intptr_class(), &raw);
    EXPECT_TRUE(a.Equals(boxedPointer));
    EXPECT_FALSE(b.Equals(boxedPointer));
    EXPECT_EQ(a.GetHashCode(), ql::mono::hashCodeOf(boxedPointer)) << "the runtime's hash of the IntPtr";
    a.Finalize();
    b.Finalize();
}

// Every way a host can hand back a value that is not a live handle of the domain it calls in.
TEST(ObjectId, ValuesThatAreNotLiveHandlesRaiseTheTargetError) {
    InDefaultDomain scope;
    ObjectId released(text(u"gone"));
    released.Finalize();
    // Stays alive through all the cases, so its bucket is in use and the made-up ids beside it can
    // fail only by their generation.
    const ObjectId live(text(u"live"));
    const std::uint32_t bucket = HandleTable::bucketOf(live.ToNative());
    const std::uint32_t generation = HandleTable::generationOf(live.ToNative());
    // A bucket's generations stay within a lead of a clock that moves once every few thousand allocations:
    // the upper half of them comes only after some 10^9 allocations.
    constexpr std::uint32_t kUnreached = HandleTable::kGenerationCount / 2;
    // Bucket 0 with generation 0 would be the id 0, which is null and raises nothing; std::max
    // moves that case to bucket 1.
    struct Case {
        const char* name;
        std::int32_t value;
    } cases[] = {{"released", released.ToNative()},
                 {"its bucket's next generation", HandleTable::idOf(bucket, generation + 1)},
                 {"generation 0 of its bucket (bucket 0's is the null id)",
                  HandleTable::idOf(std::max(bucket, 1u), 0)},
                 {"a generation no bucket has reached", HandleTable::idOf(bucket, kUnreached + generation)},
                 {"never allocated", static_cast<std::int32_t>(0x7F1FFFFF)},
                 {"minus one", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Building an ObjectId from a bad number does not raise. The check comes with Target or
        // Finalize.
        ObjectId id(c.value);
        Raised target = raisedBy([&] { id.Target(); });
        EXPECT_EQ(target.type, "System.Exception");
        // Two spaces meet here: the one in the message and the one that whereText begins with.
        EXPECT_EQ(target.message, "TARGET handle: 0x" + hex(c.value) + " " + whereText());
        EXPECT_EQ(target.innerType, "System.InvalidOperationException");
        Raised dispose = raisedBy([&] { id.Finalize(); });
        EXPECT_EQ(dispose.message, "DISPOSE handle: 0x" + hex(c.value) + " " + whereText());
    }
    // Releases through a copy because live is const. It would raise if one of the refused values
    // above had freed the handle by mistake.
    ObjectId(live).Finalize();
}

TEST(ObjectId, HandleOfAnotherDomainIsRefusedThere) {
    InDefaultDomain scope;
    QLServer* server = QLCreateServer(u"objectid-other", nullptr);
    ASSERT_NE(server, nullptr);
    MonoDomain* other = reinterpret_cast<ql::CrossDomainServer*>(server)->domain();
    std::int32_t foreign = 0;
    {
        ql::mono::ManagedScope there(other);
        foreign = ObjectId(text(u"there")).ToNative();
        // The number works in its own domain first, so the refusal below is due to the change of
        // domain alone.
        EXPECT_EQ(ql::mono::toU16(reinterpret_cast<MonoString*>(ObjectId(foreign).Target())), u"there");
    }
    ObjectId id(foreign);
    Raised target = raisedBy([&] { id.Target(); });
    // Only the beginning is compared, up to the space after the number.
    EXPECT_EQ(target.message.rfind("TARGET handle: 0x" + hex(foreign) + " ", 0), 0u) << target.message;
    Raised dispose = raisedBy([&] { id.Finalize(); });
    EXPECT_EQ(dispose.message.rfind("DISPOSE handle: 0x", 0), 0u);
    ql::mono::ManagedScope there(other);
    EXPECT_NO_THROW(ObjectId(foreign).Finalize()) << "the refusal elsewhere left the handle alive at home";
}

// The id at the limits of its parts: the highest bucket stays out of the generation, the generation's top bit
// is the sign bit, a generation counts only by its low bits, and the host form keeps all 32 of them.
TEST(ObjectId, IdLayoutAtItsLimits) {
    // There are 12 bucket bits, so this is 0xFFF. The generation sits above them: bucket 5 with
    // generation 3 gives 0x3005.
    constexpr std::uint32_t kMaxBucket = HandleTable::kBuckets - 1;
    constexpr std::uint64_t kGenerations = HandleTable::kGenerationCount;
    static_assert(HandleTable::kBucketBits + HandleTable::kGenerationBits == 32, "every bit tells ids apart");
    struct Case {
        const char* name;
        std::uint32_t bucket;
        // Kept in 64 bits so that the last cases can go past the 20 bits an id has room for, and
        // even past 32. The extra bits must vanish without reaching the bucket.
        std::uint64_t generation;
        std::uint32_t bits;
    } cases[] = {{"lowest bucket, first generation", 0, 1, 0x00001000u},
                 {"lowest bucket, generation 0 (never issued)", 0, 0, 0x00000000u},
                 {"highest bucket", kMaxBucket, 1, 0x00001FFFu},
                 {"highest bucket, generation 0", kMaxBucket, 0, 0x00000FFFu},
                 {"top generation bit is the sign bit", 1, kGenerations / 2, 0x80000001u},
                 {"highest generation", 1, kGenerations - 1, 0xFFFFF001u},
                 {"every bit set", kMaxBucket, kGenerations - 1, 0xFFFFFFFFu},
                 {"generation one past its bits", 5, kGenerations + 3, 0x00003005u},
                 {"generation past 32 bits", 5, (std::uint64_t{1} << 32) + 3, 0x00003005u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t id = HandleTable::idOf(c.bucket, c.generation);
        EXPECT_EQ(static_cast<std::uint32_t>(id), c.bits);
        EXPECT_EQ(HandleTable::bucketOf(id), c.bucket);
        // The generation read back is the remainder: 0x100003 and 2^32 + 3 both come back as 3.
        EXPECT_EQ(HandleTable::generationOf(id), c.generation % kGenerations);
        EXPECT_EQ(ObjectId(id).ToNative(), id);
        // An id with the top bit set is negative and stays so when widened: 0x80000001 becomes
        // 0xFFFFFFFF80000001 where pointers have 64 bits.
        EXPECT_EQ(ObjectId(id).ToIntPtr(), static_cast<std::intptr_t>(id)) << "widened with its sign";
    }
}
