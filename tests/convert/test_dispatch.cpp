// The two conversion entries and the dispatch by host type code behind them.
#include "ConvertTest.h"

#include "convert/QLConvert.h"
#include "core/ObjectId.h"
#include "entry/CrossDomainServer.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace qltest;

namespace {

struct ScalarCase {
    int32_t code;
    uint64_t bits; // the slot's bytes, little-endian
    const char16_t* requested;
    const char* type;
    const char* text;
};

// Copies the representation instead of converting the number, so that 0.1 can later be compared
// bit for bit with what the library wrote back.
uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The 32 bits widen to 64 with a zero upper half. On a little-endian machine the float therefore
// fills the first four bytes of the slot, where a four-byte read finds it: 1.5f gives 0x3FC00000.
uint64_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// An object id for a .NET Int32 or String, made through the entry itself.
int32_t idOfInt(int32_t value) {
    // The address of the parameter serves as the host slot. The caller owns the id and has to
    // release it or pass it to toHost with the free flag. The check below is an EXPECT because an
    // ASSERT can only stand in a function returning void.
    Td td = Td::of(QL_TYPE_I32);
    int32_t id = 0;
    EXPECT_EQ(toDotNet(&value, td, id).code, 0);
    return id;
}

} // namespace

TEST(ConvertEntries, ScalarsReadAsTheirTypeAndWriteBackTheSameBytes) {
    // Narrow values stand in the low bytes: -5 is 256 - 5 = 0xFB in one byte and -300 is 65536 -
    // 300 = 0xFED4 in two. A trailing & matters for code 6, where System.Char gives a Char but
    // System.Char& leaves the UInt16, and makes no difference to the enum. Asking for a String
    // does not turn the number into text: 2.0 stays a Double.
    const ScalarCase cases[] = {
        {1, 0xFB, nullptr, "System.SByte", "-5"},
        {2, 0xFED4, nullptr, "System.Int16", "-300"},
        {3, 123456, nullptr, "System.Int32", "123456"},
        {4, static_cast<uint64_t>(-1234567890123LL), nullptr, "System.Int64", "-1234567890123"},
        {5, 200, nullptr, "System.Byte", "200"},
        {6, 65, nullptr, "System.UInt16", "65"},
        {6, 65, u"System.Char", "System.Char", "A"},
        {6, 65, u"System.Char&", "System.UInt16", "65"},
        {7, 4000000000u, nullptr, "System.UInt32", "4000000000"},
        {8, ~0ull, nullptr, "System.UInt64", "18446744073709551615"},
        {9, bitsOf(1.5f), nullptr, "System.Single", "1.5"},
        {10, bitsOf(0.1), nullptr, "System.Double", "0.1"},
        {10, bitsOf(0.1), u"System.Decimal", "System.Decimal", "0.1"},
        {33, 1, nullptr, "System.Boolean", "True"},
        {3, 3, u"System.DayOfWeek", "System.DayOfWeek", "Wednesday"},
        {3, 3, u"System.DayOfWeek&", "System.DayOfWeek", "Wednesday"},
        {10, bitsOf(2.0), u"System.String", "System.Double", "2"},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.requested ? " as " + u8(c.requested) : ""));
        // Starts before the inner block and is asked after it, because td gives up its descriptor
        // only at the end of that block.
        ConvertLeakCheck leaks;
        {
            Td td = Td::of(c.code);
            uint64_t slot = c.bits;
            int32_t id = 0;
            ASSERT_EQ(toDotNet(&slot, td, id, c.requested).code, 0);
            Value value = valueOf(id);
            EXPECT_EQ(value.type, c.type);
            EXPECT_EQ(value.text, c.text);
            // Filled with a pattern so that a slot nobody wrote cannot pass for a correct result.
            uint64_t back = 0xA5A5A5A5A5A5A5A5ull;
            ASSERT_EQ(toHost(id, &back, td, 1).code, 0);
            EXPECT_EQ(id, 0) << "released by the free flag";
            int32_t size = 0;
            td.get()->lpVtbl->GetDataSize(td, &size);
            // Only as many bytes as the descriptor reports are compared. For 0xFB under code 1
            // that is one byte; the seven above it began as 0xA5 and would never match the zeros
            // in c.bits.
            EXPECT_EQ(std::memcmp(&back, &c.bits, static_cast<size_t>(size)), 0);
        }
        leaks.expectNoLeaks();
    }
}

TEST(ConvertEntries, NullSlotsAndNullValues) {
    // The test boxes numbers and calls the converter directly, so it has to put its own thread
    // into the domain first.
    InDefaultDomain scope;
    Td i32 = Td::of(QL_TYPE_I32);
    // Reading a null slot never asks the descriptor: a descriptor that would fail shows it.
    i32.fail(4, QLRT_E_OUTOFMEMORY);
    // Starts at 99 so that the 0 below must have been stored by the entry.
    int32_t id = 99;
    EXPECT_EQ(toDotNet(nullptr, i32, id).code, 0);
    EXPECT_EQ(id, 0);
    // The value form still asks for the type code, then leaves a null slot alone.
    ql::QLConvert converter(1);
    EXPECT_THROW(converter.ConvertToQLType(ql::mono::boxInt32(1), nullptr, i32), ql::mono::ManagedException);
    // A result of 0 takes the planted failure away. The rest of the test needs a working
    // descriptor.
    i32.fail(4, 0);
    EXPECT_NO_THROW(converter.ConvertToQLType(ql::mono::boxInt32(1), nullptr, i32));
    // Id 0 and a null value leave what InitData puts there.
    int32_t slot = 0x5A5A5A5A;
    int32_t none = 0;
    EXPECT_EQ(toHost(none, &slot, i32, 1).code, 0);
    EXPECT_EQ(slot, 0);
    slot = 0x5A5A5A5A;
    converter.ConvertToQLType(static_cast<MonoObject*>(nullptr), &slot, i32);
    EXPECT_EQ(slot, 0);
    // Nothing to convert into: refused, and with the free flag the id is given up all the same.
    int32_t live = idOfInt(5);
    EXPECT_EQ(toHost(live, nullptr, i32, 1).code, 1172);
    EXPECT_EQ(live, 0);
    // A null pointer to the id is an error, unlike a pointer to the id 0 above, which stands for a
    // null value and is converted.
    EXPECT_EQ(defaultTable().DNConvertToQLType(nullptr, &slot, i32, 1, nullptr), 1172);
}

TEST(ConvertEntries, CodesWithoutAConversion) {
    // The raw descriptors are made as wide as a pointer, which the uint64_t slots below can hold
    // on 32-bit and 64-bit builds alike.
    const int32_t p = static_cast<int32_t>(sizeof(void*));
    // Read: variants, 132 and unknown codes give null without an error.
    for (int32_t code : {83, 132, 11, 1000}) {
        SCOPED_TRACE(code);
        Td td(QLRTTypeNewRaw(code, p, QLRT_ALIGN_NATURAL));
        uint64_t slot = 0x1234;
        // The 0 expected below differs from this start value, so a read that gives null still has
        // to store its id.
        int32_t id = -1;
        EXPECT_EQ(toDotNet(&slot, td, id).code, 0);
        EXPECT_EQ(id, 0);
    }
    // Write: 63, 79 and 132 leave the default quietly; unknown codes are refused with 1173.
    struct WriteCase {
        int32_t code;
        int32_t expected;
    } writes[] = {{63, 0}, {79, 0}, {132, 0}, {11, 1173}, {1000, 1173}};
    for (const WriteCase& c : writes) {
        SCOPED_TRACE(c.code);
        ConvertLeakCheck leaks;
        {
            Td td(QLRTTypeNewRaw(c.code, p, QLRT_ALIGN_NATURAL));
            uint64_t slot = 0x1234;
            int32_t id = idOfInt(7);
            Reply reply = toHost(id, &slot, td, 1);
            EXPECT_EQ(reply.code, c.expected) << reply.text;
            // The old 0x1234 is gone in the refused rows too. With code 11 the host gets error
            // 1173, a zeroed slot and a released id, so a refusal never leaves stale data in the
            // slot.
            EXPECT_EQ(slot, 0u);
            EXPECT_EQ(id, 0);
        }
        leaks.expectNoLeaks();
    }
}

// A descriptor that answers a compound code but not that code's interface cannot be converted: the refused
// QueryInterface reaches the host as its exception, and every descriptor obtained on the way is released.
TEST(ConvertEntries, CompoundCodesWithoutTheirInterfaceAreRefused) {
    const int32_t p = static_cast<int32_t>(sizeof(void*));
    struct Case {
        const char* name;
        int32_t code;
        // False where writing is no error: code 79 quietly leaves the default, as the test before
        // this one shows, so only reading it can be refused.
        bool write;
    } cases[] = {{"array", 64, true},
                 {"read-only array", 79, false},
                 {"cluster", 80, true},
                 {"measure", 84, true},
                 {"refnum", 112, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertLeakCheck leaks;
        {
            // Code 84 gets 16 bytes, the width that the two-element slot array below is sized for;
            // the others are one pointer wide.
            Td td(QLRTTypeNewRaw(c.code, c.code == 84 ? 16 : p, QLRT_ALIGN_NATURAL));
            uint64_t slot[2] = {0, 0};
            int32_t id = 0;
            Reply reply = toDotNet(slot, td, id);
            EXPECT_EQ(reply.code, 1172);
            EXPECT_NE(reply.text.find("InvalidCastException"), std::string::npos) << reply.text;
            EXPECT_EQ(id, 0);
            if (c.write) {
                // A real object is needed here, as id 0 would count as a null value. The free flag
                // gives it up although the conversion fails.
                int32_t value = idOfInt(1);
                EXPECT_EQ(toHost(value, slot, td, 1).code, 1172);
                EXPECT_EQ(value, 0);
            }
        }
        leaks.expectNoLeaks();
    }
}

TEST(ConvertEntries, FailingDescriptorsAreReportedAndReleased) {
    Td stamp(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL));
    Td i32 = Td::of(QL_TYPE_I32);
    // The descriptors build on each other: i32 is the element of cluster, and cluster is the
    // content of measure. A failure left planted in one could therefore show up in a row that uses
    // another.
    IqlTypeDescriptor* parts[] = {i32};
    Td cluster(QLRTTypeNewCluster(1, parts, QLRT_ALIGN_NATURAL));
    Td measure(QLRTTypeNewMeasure(3, cluster));
    struct Case {
        const char* name;
        IqlTypeDescriptor* td;
        // The number of the descriptor operation that is made to fail, not a data slot: 0 is
        // QueryInterface, 4 the type code and 7 the initialisation of the data.
        int slot;
        bool read;
        const char* type;
    } cases[] = {{"type code", i32, 4, true, "System.OutOfMemoryException"},
                 {"init data", i32, 7, false, "System.ArgumentException"},
                 {"query interface", stamp, 0, true, "System.InvalidCastException"},
                 {"measure kind", stamp, 9, false, "System.OutOfMemoryException"},
                 {"cluster descriptor", measure, 10, true, "System.OutOfMemoryException"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure code has to arrive as its own .NET exception: 0x80070057 as
        // ArgumentException, the missing interface as InvalidCastException and the memory error as
        // OutOfMemoryException.
        const int32_t result = c.slot == 7   ? static_cast<int32_t>(0x80070057)
                               : c.slot == 0 ? QLRT_E_NOINTERFACE
                                             : QLRT_E_OUTOFMEMORY;
        QLRTTypeFailOperation(c.td, c.slot, result);
        // The descriptors were made earlier and outlive this check, so what it finds can only come
        // from the conversion of this row.
        ConvertLeakCheck leaks;
        uint64_t slot[2] = {0, 0};
        int32_t id = c.read ? 0 : idOfInt(9);
        Reply reply = c.read ? toDotNet(slot, c.td, id) : toHost(id, slot, c.td, 1);
        EXPECT_EQ(reply.code, 1172);
        // The tags are part of the searched text, so the type must stand in bold at the start of
        // the appended part. A mere mention further on would not be enough.
        EXPECT_NE(reply.text.find(std::string("<append><b>") + c.type + "</b>"), std::string::npos)
            << reply.text;
        EXPECT_EQ(id, 0);
        leaks.expectNoLeaks();
        // Later rows use i32 and stamp again, directly or as a part, and must not meet this row's
        // failure.
        QLRTTypeFailOperation(c.td, c.slot, 0);
    }
}

TEST(ConvertEntries, FreeFlagReleasesTheHandleAlsoWhenTheConversionFails) {
    Td i32 = Td::of(QL_TYPE_I32), str = Td::of(QL_TYPE_STRING);
    // "abc" cannot become an Int32: the failure is reported and the handle is gone all the same.
    LStrHandle abc = reinterpret_cast<LStrHandle>(DSNewHandle(7));
    (*abc)->cnt = 3;
    // The seven bytes of the handle are four for the count and three for the characters. There is
    // no terminator, so the count alone tells where the text ends.
    std::memcpy((*abc)->str, "abc", 3);
    int32_t id = 0;
    ASSERT_EQ(toDotNet(&abc, str, id).code, 0);
    // The .NET string is a copy by now: valueOf still reads "abc" from the id further down, after
    // the host's own string has gone.
    dispose(abc);
    int32_t slot = 0;
    // Works on a copy because toHost clears the id it is given when the free flag is set. The
    // original number is needed afterwards, for the comparison and as the stale id.
    int32_t kept = id;
    Reply failed = toHost(kept, &slot, i32, 0);
    EXPECT_EQ(failed.code, 1172);
    EXPECT_NE(failed.text.find("System.FormatException"), std::string::npos) << failed.text;
    EXPECT_EQ(kept, id) << "without the flag the handle stays the host's";
    EXPECT_EQ(valueOf(id).text, "abc");
    Reply freed = toHost(kept, &slot, i32, 1);
    EXPECT_EQ(freed.code, 1172);
    EXPECT_EQ(kept, 0);
    // The old id is now stale: its use is the handle's own error, never a crash.
    int32_t stale = id;
    Reply staleUse = toHost(stale, &slot, i32, 1);
    EXPECT_EQ(staleUse.code, 1172);
    EXPECT_NE(staleUse.text.find("TARGET handle: 0x"), std::string::npos) << staleUse.text;
    EXPECT_EQ(stale, 0);
}

TEST(ConvertEntries, BadArgumentsOfTheEntries) {
    Td i32 = Td::of(QL_TYPE_I32);
    int32_t value = 1, id = 0;
    LStrHandle error = nullptr;
    // Goes through the table itself, to name an assembly while both the type name and the id
    // pointer are null. The error text belongs to the caller and is disposed of below.
    QLAssembly mscorlib{const_cast<char16_t*>(u"mscorlib"), nullptr};
    EXPECT_EQ(defaultTable().DNConvertToDNType(&value, i32, &mscorlib, nullptr, nullptr, &error), 1172);
    EXPECT_NE(textOf(error).find("System.ArgumentNullException"), std::string::npos);
    dispose(error);
    EXPECT_EQ(toDotNet(&value, nullptr, id).code, 1172) << "a null descriptor";
    EXPECT_EQ(toDotNet(&value, i32, id, u"System.NoSuchType").code, 4);
    // A type name without an assembly gives 1, while an unknown type gives 4 in the line above.
    // The error pointer is null, so the host learns of the failure from the code alone.
    EXPECT_EQ(defaultTable().DNConvertToDNType(&value, i32, nullptr, u"System.Int32", &id, nullptr), 1);
    EXPECT_EQ(id, 0);
    int32_t live = idOfInt(3);
    EXPECT_EQ(toHost(live, &value, nullptr, 0).code, 1172);
    // Without the free flag a failed call leaves the id alive, so the test still has to release
    // it.
    EXPECT_NE(live, 0);
    release(live);
}

// Host threads come and go: each converts through the domain's one converter at the same time.
TEST(ConvertEntries, ManyHostThreadsConvertAtOnce) {
    // Called ahead of the threads and the leak check, so that anything it sets up on first use is
    // neither done by eight threads at once nor counted as a leak.
    defaultTable();
    ConvertLeakCheck leaks;
    // The threads only count their failures. The one assertion on the result is made by the main
    // thread after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            Td td = Td::of(QL_TYPE_STRING);
            for (int i = 0; i < 200; ++i) {
                // Every text names its thread and round, such as t3-17, so a result mixed up
                // between two threads cannot compare equal.
                const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
                // Four bytes for the count come on top of the characters: t3-17 has five
                // characters and takes nine bytes.
                LStrHandle in =
                    reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(text.size() + 4)));
                (*in)->cnt = static_cast<int32_t>(text.size());
                std::memcpy((*in)->str, text.data(), text.size());
                int32_t id = 0;
                LStrHandle out = nullptr;
                if (toDotNet(&in, td, id).code != 0 || toHost(id, &out, td, 1).code != 0 ||
                    textOf(out) != text)
                    ++wrong;
                dispose(in);
                dispose(out);
            }
        });
    }
    // The joins come before the count is read and before the leak check, as each thread holds a
    // descriptor of its own until its lambda returns.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    leaks.expectNoLeaks();
}

TEST(ConvertEntries, AnIdOfAnotherDomainIsRefused) {
    QLServer* server = QLCreateServer(u"convert-other", nullptr);
    ASSERT_NE(server, nullptr);
    // Receives the entries of the new domain. Calls through this table act there, while the toHost
    // helper goes to the default domain, and the test sends one id both ways.
    QLAppDomainSetup other{};
    ASSERT_EQ(QLInitializeServer(server, 2, &other, nullptr), 0);
    Td i32 = Td::of(QL_TYPE_I32);
    int32_t value = 11, id = 0;
    ASSERT_EQ(other.DNConvertToDNType(&value, i32, nullptr, nullptr, &id, nullptr), 0);
    int32_t slot = 0, here = id;
    Reply refused = toHost(here, &slot, i32, 0);
    EXPECT_EQ(refused.code, 1172);
    EXPECT_NE(refused.text.find("TARGET handle: 0x"), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("belongs to another application domain"), std::string::npos) << refused.text;
    // The refusal above must not have harmed the handle: the same id, given to its own domain,
    // still yields 11 and is then released.
    EXPECT_EQ(other.DNConvertToQLType(&id, &slot, i32, 1, nullptr), 0) << "still alive at home";
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(id, 0);
}

// Numbers are boxed for the domain converting them, also when one thread alternates between domains: each
// object belongs to its own domain and reads back as the value given.
TEST(ConvertEntries, NumbersAreBoxedForTheDomainThatConvertsThem) {
    QLServer* server = QLCreateServer(u"convert-boxes", nullptr);
    ASSERT_NE(server, nullptr);
    QLAppDomainSetup other{};
    ASSERT_EQ(QLInitializeServer(server, 3, &other, nullptr), 0);
    // The handle the host gets for a server is the server object itself, which the test uses to
    // reach the domain for its comparisons.
    MonoDomain* otherDomain = reinterpret_cast<ql::CrossDomainServer*>(server)->domain();
    MonoDomain* root = ql::mono::ManagedRuntime::rootDomain();
    for (int32_t code : {QL_TYPE_I8, QL_TYPE_I32, QL_TYPE_U16, QL_TYPE_I64, QL_TYPE_FLOAT64}) {
        SCOPED_TRACE(code);
        Td td = Td::of(code);
        // Each round converts first in the root domain and then in the other one, so the order is
        // root, other, root, other. A box kept from the previous conversion would show in the
        // second round as a wrong domain or as 40 instead of 41.
        for (int round = 0; round < 2; ++round) {
            // The results start at 0 and the numbers fit the narrowest type, so all 64 bits can be
            // compared: for 40 as an I8 one byte becomes 0x28 and the other seven are zero on both
            // sides.
            uint64_t given = 40 + round, inRoot = 0, inOther = 0;
            if (code == QL_TYPE_FLOAT64) given = bitsOf(40.5 + round);
            int32_t rootId = 0, otherId = 0;
            ASSERT_EQ(toDotNet(&given, td, rootId).code, 0);
            ASSERT_EQ(other.DNConvertToDNType(&given, td, nullptr, nullptr, &otherId, nullptr), 0);
            {
                // An id is resolved only inside the domain that made it, so each object is looked
                // up under a scope of its own domain.
                ql::mono::ManagedScope there(otherDomain);
                EXPECT_EQ(mono_object_get_domain(ql::ObjectId(otherId).Target()), otherDomain);
            }
            {
                ql::mono::ManagedScope here(root);
                EXPECT_EQ(mono_object_get_domain(ql::ObjectId(rootId).Target()), root);
            }
            EXPECT_EQ(toHost(rootId, &inRoot, td, 1).code, 0);
            EXPECT_EQ(other.DNConvertToQLType(&otherId, &inOther, td, 1, nullptr), 0);
            EXPECT_EQ(inRoot, given);
            EXPECT_EQ(inOther, given);
        }
    }
}
