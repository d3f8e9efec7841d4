// The reference host's descriptors and the library's owner of descriptor references.
#include "../runtime/RuntimeTest.h"
#include "ConvertTest.h"

#include "convert/TypeDescriptorRef.h"

#include <gtest/gtest.h>

using namespace qltest;
using ql::DescriptorRef;
using ql::TypeDescriptorRef;

namespace {

// The call's result code is ignored. If the call leaves size alone, the -1 remains, which matches
// none of the expected sizes.
int32_t sizeOf(IqlTypeDescriptor* td) {
    int32_t size = -1;
    td->lpVtbl->GetDataSize(td, &size);
    return size;
}

// The address is just a number with no memory behind it, so AlignData must calculate with it and
// not read through it. If nothing is written to out, the result is 0.
uintptr_t aligned(IqlTypeDescriptor* td, uintptr_t address) {
    void* out = nullptr;
    td->lpVtbl->AlignData(td, reinterpret_cast<void*>(address), &out);
    return reinterpret_cast<uintptr_t>(out);
}

} // namespace

TEST(HostDescriptors, SizesAndAlignmentsFollowTheChosenRule) {
    const int32_t p = static_cast<int32_t>(sizeof(void*));
    struct Case {
        int32_t code, size, naturalAlign;
    } cases[] = {{1, 1, 1}, {2, 2, 2}, {3, 4, 4},  {4, 8, 8},  {5, 1, 1},  {6, 2, 2},  {7, 4, 4},
                 {8, 8, 8}, {9, 4, 4}, {10, 8, 8}, {33, 1, 1}, {48, p, p}, {50, p, p}, {63, p, p}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Td natural = Td::of(c.code), packed = Td::of(c.code, QLRT_ALIGN_PACKED);
        ASSERT_NE(natural.get(), nullptr);
        EXPECT_EQ(sizeOf(natural), c.size);
        EXPECT_EQ(sizeOf(packed), c.size);
        // 0x1001 lies one past a multiple of 8, so alignments above 1 have to move it: 4 gives
        // 0x1004 and 8 gives 0x1008, while 1 leaves it in place.
        EXPECT_EQ(aligned(natural, 0x1001), (0x1001 + c.naturalAlign - 1) / c.naturalAlign * c.naturalAlign);
        EXPECT_EQ(aligned(packed, 0x1001), 0x1001u);
    }
    EXPECT_EQ(QLRTTypeNew(64, QLRT_ALIGN_NATURAL), nullptr) << "arrays need their parts";
    // {u8, i32, double, string}: natural pads to 8-byte steps, packed leaves no gap.
    Td u8 = Td::of(5), i32 = Td::of(3), f64 = Td::of(10), str = Td::of(48);
    IqlTypeDescriptor* parts[] = {u8, i32, f64, str};
    Td natural(QLRTTypeNewCluster(4, parts, QLRT_ALIGN_NATURAL));
    Td packed(QLRTTypeNewCluster(4, parts, QLRT_ALIGN_PACKED));
    // Offsets are 0, 4, 8 and 16, then the pointer: 24 bytes with 8-byte pointers. The packed
    // cluster uses the same parts and comes to 21, so the cluster's own rule decides its size, not
    // that of its elements.
    EXPECT_EQ(sizeOf(natural), 16 + p);
    EXPECT_EQ(sizeOf(packed), 1 + 4 + 8 + p);
    Td stamp(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL));
    EXPECT_EQ(sizeOf(stamp), 16);
    // The timestamp is 16 bytes long but aligned to 8: 0x1008 is not a multiple of 16.
    EXPECT_EQ(aligned(stamp, 0x1001), 0x1008u);
}

TEST(HostDescriptors, InterfacesAndReferencesAreCounted) {
    // The counter covers the whole process, so the test compares with its starting value instead
    // of with 0.
    const int64_t before = QLRTTypeLiveReferences();
    {
        Td i32 = Td::of(3);
        IqlTypeDescriptor* parts[] = {i32};
        Td cluster(QLRTTypeNewCluster(1, parts, QLRT_ALIGN_NATURAL));
        Td measure(QLRTTypeNewMeasure(2, cluster));
        void* out = nullptr;
        // A refused QueryInterface must also set the output to null, so that a caller cannot
        // release a stale pointer.
        EXPECT_EQ(i32.get()->lpVtbl->QueryInterface(i32, &IID_IqlMeasureDataTypeDescriptor, &out),
                  QLRT_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(measure.get()->lpVtbl->QueryInterface(measure, &IID_IqlMeasureDataTypeDescriptor, &out), 0);
        auto* md = static_cast<IqlMeasureDataTypeDescriptor*>(out);
        int32_t kind = 0;
        IqlTypeDescriptor* storedAs = nullptr;
        EXPECT_EQ(md->lpVtbl->GetMeasureKind(md, &kind), 0);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(md->lpVtbl->GetClusterDescriptor(md, &storedAs), 0);
        EXPECT_EQ(storedAs, cluster.get());
        // Three references belong to the Td objects. The internal ones are the cluster's on its
        // element and the measure's on the cluster; the obtained ones are md and storedAs, which
        // the test must release itself.
        EXPECT_EQ(QLRTTypeLiveReferences(), before + 3 + 2 /* internal */ + 2 /* obtained */);
        storedAs->lpVtbl->Release(storedAs);
        md->lpVtbl->Release(md);
    }
    EXPECT_EQ(QLRTTypeLiveReferences(), before);
}

TEST(DescriptorRef, NegativeResultsRaiseTheRuntimesExceptionAndReleaseWhatWasObtained) {
    InDefaultDomain scope;
    const int64_t before = QLRTTypeLiveReferences();
    Td stamp(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL));
    // Slot numbers count methods in the interface's table. Slot 9 is GetMeasureKind on this
    // measure descriptor but GetElementDescriptors on a cluster, so a number has meaning only
    // together with the kind of descriptor.
    struct Case {
        int slot;
        int32_t result;
        const char* raised;
    } cases[] = {{4, QLRT_E_OUTOFMEMORY, "System.OutOfMemoryException"},
                 {0, QLRT_E_NOINTERFACE, "System.InvalidCastException"},
                 {7, static_cast<int32_t>(0x80070057), "System.ArgumentException"},
                 {9, static_cast<int32_t>(0x80004005), "System.Runtime.InteropServices.COMException"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        stamp.fail(c.slot, c.result);
        // The four calls run in a fixed order and the first failing one ends the lambda. In the
        // last case the measure reference has already been obtained, so unwinding has to release
        // it.
        Raised raised = raisedBy([&] {
            auto td = TypeDescriptorRef::Borrow(stamp);
            td.GetTypeCode();
            auto measure = td.QueryInterface<IqlMeasureDataTypeDescriptor>(IID_IqlMeasureDataTypeDescriptor);
            ATime128 slot{};
            td.InitData(&slot);
            measure.GetMeasureKind();
        });
        EXPECT_EQ(raised.type, c.raised);
        // The count was taken before stamp was created, so the one extra reference is the one
        // stamp holds.
        EXPECT_EQ(QLRTTypeLiveReferences(), before + 1);
        // All cases share stamp, so a failure left on would reach the next case.
        stamp.fail(c.slot, 0);
    }
    Raised null = raisedBy([] { TypeDescriptorRef::Borrow(nullptr); });
    EXPECT_EQ(null.type, "System.ArgumentNullException");
}

TEST(DescriptorRef, ClusterElementsComeInOrderAndTheHostArrayIsFreed) {
    InDefaultDomain scope;
    ConvertLeakCheck leaks;
    {
        Td a = Td::of(3), b = Td::of(48);
        IqlTypeDescriptor* parts[] = {a, b};
        Td cluster(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_PACKED));
        // The borrowed wrapper is a temporary that is gone after this statement, so td must hold a
        // reference of its own.
        auto td = TypeDescriptorRef::Borrow(cluster).QueryInterface<IqlClusterTypeDescriptor>(
            IID_IqlClusterTypeDescriptor);
        const int64_t pointersBefore = QLRTGetCounters().pointers;
        auto elements = ql::GetElementDescriptors(td);
        // Compared while the elements are still alive, which shows that they do not depend on the
        // host's array.
        EXPECT_EQ(QLRTGetCounters().pointers, pointersBefore) << "the host's array is given back at once";
        ASSERT_EQ(elements.size(), 2u);
        // The two type codes differ, so swapped elements would be noticed.
        EXPECT_EQ(elements[0].GetTypeCode(), 3);
        EXPECT_EQ(elements[1].GetTypeCode(), 48);
    }
    leaks.expectNoLeaks();
}
