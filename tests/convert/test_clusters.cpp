// Host clusters and cluster-stored measure data to Object arrays and back, by position.
#include "ConvertTest.h"

#include "qlrt_types.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qltest;

namespace {

constexpr size_t kPointer = sizeof(void*);

// Gives the smallest multiple of alignment that is not below offset: (12 + 8 - 1) / 8 * 8 = 16,
// while 16 stays 16. The alignment must not be 0.
constexpr size_t roundUp(size_t offset, size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// The vector is taken by value because the host call wants a mutable array pointer. The cluster
// takes its own references to the parts, and the Td returned owns the one reference to the new
// cluster.
Td clusterOf(std::vector<IqlTypeDescriptor*> parts, int32_t rule = QLRT_ALIGN_NATURAL) {
    return Td(QLRTTypeNewCluster(static_cast<int32_t>(parts.size()), parts.data(), rule));
}

// Copies bytes instead of dereferencing a cast pointer, because packed layouts put pointers and
// doubles at offsets that are not multiples of their alignment. The caller must keep offset +
// sizeof(T) inside the slot.
template <typename T> T at(HostSlot& slot, size_t offset) {
    T value;
    std::memcpy(&value, slot.bytes() + offset, sizeof value);
    return value;
}

// The number of bytes written follows from T, so callers name the type where a literal could
// deduce a different width from the element's.
template <typename T> void put(HostSlot& slot, size_t offset, T value) {
    std::memcpy(slot.bytes() + offset, &value, sizeof value);
}

} // namespace

// {Int32, String, Double}: the string handle after the integer, the double at its own alignment after it.
TEST(Clusters, ElementsSitWhereTheirAlignmentPutsThem) {
    // Declared outside the inner block so that the descriptors, slots and domain scope are
    // destroyed before expectNoLeaks runs.
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td i32 = Td::of(QL_TYPE_I32), str = Td::of(QL_TYPE_STRING), f64 = Td::of(QL_TYPE_FLOAT64);
        // The elements of the packed cluster get an alignment argument of their own, because the
        // conversion calls AlignData on the elements (see the failure cases at the end). The
        // cluster's rule alone does not settle where an element is looked for.
        Td i32p = Td::of(QL_TYPE_I32, 1), strp = Td::of(QL_TYPE_STRING, 1), f64p = Td::of(QL_TYPE_FLOAT64, 1);
        Td natural = clusterOf({i32, str, f64}), packed = clusterOf({i32p, strp, f64p}, QLRT_ALIGN_PACKED);
        // With 8-byte pointers the string and double sit at 8 and 16 in the natural layout, and at
        // 4 and 12 in the packed one. With 4-byte pointers both layouts give 4 and 8.
        struct Case {
            const char* name;
            IqlTypeDescriptor* td;
            size_t stringAt, doubleAt;
        } cases[] = {{"natural", natural, kPointer, roundUp(kPointer + kPointer, 8)},
                     {"packed", packed, 4, 4 + kPointer}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HostSlot slot(c.td);
            put<int32_t>(slot, 0, -7);
            put(slot, c.stringAt, hostString("text"));
            put(slot, c.doubleAt, 2.5);
            EXPECT_EQ(readBack(c.td, slot.get()),
                      "System.Object[] [3] {System.Int32:-7,System.String:text,System.Double:2.5}");

            HostSlot back(c.td);
            // ASSERT, because the lines after it follow a string handle out of the slot, which is
            // meaningful after a successful write.
            ASSERT_EQ(writeFreed(
                          managedArray("System.Object", {3}, {"System.Int32:42", "abc", "System.Double:0.5"}),
                          back.get(), c.td)
                          .code,
                      0);
            EXPECT_EQ(at<int32_t>(back, 0), 42);
            EXPECT_EQ(textOf(at<LStrHandle>(back, c.stringAt)), "abc");
            EXPECT_EQ(at<double>(back, c.doubleAt), 0.5);
        }
    }
    leaks.expectNoLeaks();
}

TEST(Clusters, NestingEmptinessAndConversionsPerElement) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td i16 = Td::of(QL_TYPE_I16), i32 = Td::of(QL_TYPE_I32), f64 = Td::of(QL_TYPE_FLOAT64);
        Td empty = clusterOf({}), inner = clusterOf({f64}), outer = clusterOf({i32, inner});
        Td shorts = clusterOf({i16, i16});

        HostSlot none(empty);
        // A cluster without elements reads as an array of length 0, not as null, and the next line
        // takes such an array back.
        EXPECT_EQ(readBack(empty, none.get()), "System.Object[] [0] {}");
        EXPECT_EQ(writeFreed(managedArray("System.Object", {0}, {}), none.get(), empty).code, 0);

        // A cluster in a cluster is an Object array in an Object array; the inner one is aligned for its
        // double.
        HostSlot nested(outer);
        put<int32_t>(nested, 0, 1);
        // The Int32 ends at 4, but the inner cluster starts at 8, the next multiple of its
        // double's alignment.
        put<double>(nested, 8, 2.5);
        EXPECT_EQ(readBack(outer, nested.get()),
                  "System.Object[] [2] {System.Int32:1,(System.Object[] [1] {System.Double:2.5})}");
        HostSlot nestedBack(outer);
        MonoObject* innerValue = managedArray("System.Double", {1}, {"-4"});
        // Elements are given as text, which has no form here for a nested array. Index 1 therefore
        // starts as null and SetValue puts the inner array there. That one is a Double array, so a
        // nested value need not be an Object array either.
        MonoObject* outerValue = managedArray("System.Object", {2}, {"System.Int32:9", "null"});
        static const ql::mono::Method kSetValue{"mscorlib", "System", "Array", "SetValue(object,int)"};
        kSetValue.call(outerValue, innerValue, int32_t{1});
        ASSERT_EQ(writeFreed(outerValue, nestedBack.get(), outer).code, 0);
        EXPECT_EQ(at<int32_t>(nestedBack, 0), 9);
        EXPECT_EQ(at<double>(nestedBack, 8), -4);

        // Each element goes through its own conversion: Int32 values into 16-bit elements.
        HostSlot pair(shorts);
        // 300 needs more than one byte, so a write that stored just the low byte would show up as
        // 44.
        ASSERT_EQ(writeFreed(managedArray("System.Int32", {2}, {"-3", "300"}), pair.get(), shorts).code, 0);
        EXPECT_EQ(at<int16_t>(pair, 0), -3);
        EXPECT_EQ(at<int16_t>(pair, 2), 300);
        // Any one-dimensional array, also one that does not start at 0.
        HostSlot bounded(shorts);
        // The last argument is the lower bound, so the elements have indices 3 and 4. They still
        // land at offsets 0 and 2, since position counts and not the index.
        ASSERT_EQ(writeFreed(managedArray("System.Int32", {2}, {"5", "6"}, {3}), bounded.get(), shorts).code,
                  0);
        EXPECT_EQ(at<int16_t>(bounded, 0), 5);
        EXPECT_EQ(at<int16_t>(bounded, 2), 6);
        // An element that fails stops the conversion; those before it stay written.
        HostSlot partial(shorts);
        // 70000 is above 32767, the largest 16-bit value, while the 8 before it fits. A caller can
        // therefore not take the target as untouched after an error.
        Reply overflow = writeFreed(managedArray("System.Int32", {2}, {"8", "70000"}), partial.get(), shorts);
        EXPECT_EQ(overflow.code, 1172);
        EXPECT_NE(overflow.text.find("Overflow"), std::string::npos) << overflow.text;
        EXPECT_EQ(at<int16_t>(partial, 0), 8);
    }
    leaks.expectNoLeaks();
}

TEST(Clusters, ValuesThatDoNotFitAreRefused) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td i32 = Td::of(QL_TYPE_I32), cluster = clusterOf({i32, i32});
        struct Case {
            const char* name;
            // A function instead of an object, so that each managed value is created when its own
            // case runs, right before the write.
            std::function<MonoObject*()> value;
            int32_t code;
            const char* text;
        } cases[] = {
            {"three into two",
             [] {
                 return managedArray("System.Object", {3}, {"null", "null", "null"});
             },
             1173, "a .NET array of 3 elements cannot be written to a host cluster of 2 elements"},
            {"two dimensions",
             [] {
                 // Holds two elements, as many as the cluster, so the rank is what gets it refused
                 // and not the count.
                 return managedArray("System.Int32", {1, 2}, {"1", "2"});
             },
             1173, "a .NET array of rank 2 cannot be written to a host cluster"},
            {"not an array", [] { return reinterpret_cast<MonoObject*>(ql::mono::str(u"12")); }, 1172,
             "InvalidCast"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HostSlot slot(cluster);
            Reply reply = writeFreed(c.value(), slot.get(), cluster);
            EXPECT_EQ(reply.code, c.code);
            EXPECT_NE(reply.text.find(c.text), std::string::npos) << reply.text;
            // One 8-byte read covers both Int32 elements, at offsets 0 and 4. It relies on a new
            // slot starting out as zeros.
            EXPECT_EQ(at<int64_t>(slot, 0), 0) << "nothing written";
        }
    }
    leaks.expectNoLeaks();
}

// Measure data of a kind other than a timestamp is its cluster, both ways.
TEST(Clusters, MeasureDataOfOtherKindsGoesThroughItsCluster) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td i32 = Td::of(QL_TYPE_I32), f64 = Td::of(QL_TYPE_FLOAT64), cluster = clusterOf({i32, f64});
        // The measure descriptor adds no bytes of its own here: the slot has the cluster's layout,
        // with the integer at 0 and the double at 8.
        Td measure(QLRTTypeNewMeasure(3, cluster));
        HostSlot slot(measure);
        put<int32_t>(slot, 0, 11);
        put<double>(slot, 8, 0.25);
        EXPECT_EQ(readBack(measure, slot.get()), "System.Object[] [2] {System.Int32:11,System.Double:0.25}");
        HostSlot back(measure);
        // Elements are converted one by one here as well: the Double 3 arrives as an Int32.
        ASSERT_EQ(writeFreed(managedArray("System.Double", {2}, {"3", "1.5"}), back.get(), measure).code, 0);
        EXPECT_EQ(at<int32_t>(back, 0), 3);
        EXPECT_EQ(at<double>(back, 8), 1.5);
    }
    leaks.expectNoLeaks();
}

TEST(Clusters, FailingDescriptorsAreReportedAndReleased) {
    InDefaultDomain scope;
    Td i32 = Td::of(QL_TYPE_I32), str = Td::of(QL_TYPE_STRING), cluster = clusterOf({i32, str});
    Td measure(QLRTTypeNewMeasure(3, cluster));
    // The descriptor that fails need not be the one converted: an element's failure has to come
    // out through the cluster around it, and a cluster's through its measure. The slot number
    // picks the method that fails, as the case names tell.
    struct Case {
        const char* name;
        IqlTypeDescriptor* fails;
        int slot;
        IqlTypeDescriptor* converted;
    } cases[] = {
        {"cluster QueryInterface", cluster, 0, cluster},
        {"cluster GetElementDescriptors", cluster, 9, cluster},
        {"element GetDataSize", i32, 5, cluster},
        {"element AlignData", str, 6, cluster},
        {"element GetTypeCode", str, 4, cluster},
        {"measure GetClusterDescriptor", measure, 10, measure},
        {"measure's cluster elements", cluster, 9, measure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, after the shared descriptors, so their references belong to the
        // starting count and a leak is reported under the case that caused it.
        ConvertLeakCheck leaks;
        {
            // Slots and value are made before the failure is switched on, so that the two
            // conversions are what meets it.
            HostSlot slot(c.converted), target(c.converted);
            MonoObject* value = managedArray("System.Object", {2}, {"System.Int32:1", "x"});
            QLRTTypeFailOperation(c.fails, c.slot, QLRT_E_OUTOFMEMORY);
            const std::string readText = readBack(c.converted, slot.get());
            const int32_t code = writeFreed(value, target.get(), c.converted).code;
            // Switched off before the slots are destroyed and before the next case, which uses the
            // same descriptors. The results are kept in locals and checked afterwards.
            QLRTTypeFailOperation(c.fails, c.slot, 0);
            // A backward search from position 0 can match nowhere but at the start, so this tests
            // for a prefix.
            EXPECT_EQ(readText.rfind("error 1172", 0), 0u) << readText;
            EXPECT_EQ(code, 1172);
        }
        leaks.expectNoLeaks();
    }
}
