// Host arrays (handles and views, any rank) to .NET arrays and back, through the conversion entries.
#include "../runtime/RuntimeTest.h"
#include "ConvertTest.h"

#include "convert/ArrayHelper.h"
#include "convert/QLConvert.h"
#include "core/DNError.h"

#include "qlrt_types.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qltest;
using ql::ArrayHelper;

namespace {

Td arrayOf(IqlTypeDescriptor* element, int32_t rank, int32_t view = 0, int32_t rule = QLRT_ALIGN_NATURAL) {
    return Td(QLRTTypeNewArray(element, rank, view, 0, rule));
}

// The next row-major index within dims; false after the last.
bool advance(std::vector<int32_t>& index, const std::vector<int32_t>& dims) {
    for (size_t d = index.size(); d-- > 0;) {
        if (++index[d] < dims[d]) return true;
        index[d] = 0;
    }
    return false;
}

// A host array handle of the dims, its elements set from values in storage order.
template <typename T>
UHandle hostArray(IqlTypeDescriptor* array, std::vector<int32_t> dims, std::vector<T> values) {
    UHandle h = nullptr;
    EXPECT_EQ(QLRTArrayNew(array, dims.data(), &h), 0);
    std::vector<int32_t> index(dims.size(), 0);
    for (size_t i = 0; i < values.size(); ++i, advance(index, dims)) {
        void* at = QLRTArrayElement(h, array, index.data());
        EXPECT_NE(at, nullptr);
        if (at) std::memcpy(at, &values[i], sizeof(T));
    }
    return h;
}

// The host element of a handle at indices, read as T.
template <typename T> T elementOf(UHandle h, IqlTypeDescriptor* array, std::vector<int32_t> indices) {
    T value{};
    void* at = QLRTArrayElement(h, array, indices.data());
    EXPECT_NE(at, nullptr);
    if (at) std::memcpy(&value, at, sizeof value);
    return value;
}

std::vector<int32_t> dimsOf(UHandle h, IqlTypeDescriptor* array, size_t rank) {
    std::vector<int32_t> dims(rank, -1);
    EXPECT_EQ(QLRTArrayGetDims(h, array, dims.data()), 0);
    return dims;
}

uint32_t blockSize(UHandle h) {
    uint32_t size = 0;
    EXPECT_EQ(QLRTGetHandleSize(h, &size), 0);
    return size;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A host whose array DisposeData releases what the elements own but leaves the handle itself in the slot, as
// the host the library was first written for does; everything else is the reference host's. It can also
// hand out no element descriptor at all.
class KeepHandleArray {
  public:
    explicit KeepHandleArray(IqlTypeDescriptor* hostArray) {
        void* inner = nullptr;
        hostArray->lpVtbl->QueryInterface(hostArray, &IID_IqlArrayTypeDescriptor, &inner);
        m_inner = static_cast<IqlArrayTypeDescriptor*>(inner);
    }
    KeepHandleArray(const KeepHandleArray&) = delete;
    ~KeepHandleArray() {
        EXPECT_EQ(m_refs, 1) << "references left on the descriptor";
        m_inner->lpVtbl->Release(m_inner);
    }
    IqlTypeDescriptor* get() { return reinterpret_cast<IqlTypeDescriptor*>(&m_object); }

    int disposeCalls = 0;
    bool noElement = false;
    IqlTypeDescriptor* element = nullptr; // handed out in place of the host's element when set

  private:
    static KeepHandleArray& of(IqlArrayTypeDescriptor* self) {
        return *reinterpret_cast<Object*>(self)->owner;
    }
    static IqlArrayTypeDescriptor* inner(IqlArrayTypeDescriptor* self) { return of(self).m_inner; }

    static int32_t QL_STDCALL queryInterface(IqlArrayTypeDescriptor* self, const QLGuid* iid, void** out) {
        if (std::memcmp(iid, &IID_IqlArrayTypeDescriptor, sizeof *iid) != 0) {
            *out = nullptr;
            return QLRT_E_NOINTERFACE;
        }
        ++of(self).m_refs;
        *out = self;
        return 0;
    }
    static uint32_t QL_STDCALL addRef(IqlArrayTypeDescriptor* self) { return ++of(self).m_refs; }
    static uint32_t QL_STDCALL releaseRef(IqlArrayTypeDescriptor* self) { return --of(self).m_refs; }
    static int32_t QL_STDCALL reserved(IqlArrayTypeDescriptor*) { return QLRT_E_NOTIMPL; }
    static int32_t QL_STDCALL typeCode(IqlArrayTypeDescriptor* self, int32_t* code) {
        return inner(self)->lpVtbl->GetTypeCode(inner(self), code);
    }
    static int32_t QL_STDCALL dataSize(IqlArrayTypeDescriptor* self, int32_t* size) {
        return inner(self)->lpVtbl->GetDataSize(inner(self), size);
    }
    static int32_t QL_STDCALL alignData(IqlArrayTypeDescriptor* self, void* address, void** aligned) {
        return inner(self)->lpVtbl->AlignData(inner(self), address, aligned);
    }
    static int32_t QL_STDCALL initData(IqlArrayTypeDescriptor* self, void* data) {
        return inner(self)->lpVtbl->InitData(inner(self), data);
    }
    static int32_t QL_STDCALL disposeData(IqlArrayTypeDescriptor* self, void*, void*) {
        ++of(self).disposeCalls; // the elements (doubles) own nothing; the handle stays
        return 0;
    }
    static int32_t QL_STDCALL arrayInfo(IqlArrayTypeDescriptor* self, int32_t* first, int32_t* view,
                                        int32_t* rank) {
        return inner(self)->lpVtbl->GetArrayInfo(inner(self), first, view, rank);
    }
    static int32_t QL_STDCALL elementDescriptor(IqlArrayTypeDescriptor* self, IqlTypeDescriptor** element) {
        if (of(self).noElement) {
            *element = nullptr;
            return 0;
        }
        if (IqlTypeDescriptor* instead = of(self).element) {
            instead->lpVtbl->AddRef(instead);
            *element = instead;
            return 0;
        }
        return inner(self)->lpVtbl->GetElementDescriptor(inner(self), element);
    }

    static constexpr IqlArrayTypeDescriptorVtbl kVtbl = {
        queryInterface, addRef,   releaseRef,  reserved,  typeCode,         dataSize,
        alignData,      initData, disposeData, arrayInfo, elementDescriptor};
    struct Object {
        const IqlArrayTypeDescriptorVtbl* lpVtbl;
        KeepHandleArray* owner;
    } m_object{&kVtbl, this};
    IqlArrayTypeDescriptor* m_inner = nullptr;
    int m_refs = 1;
};

// An element descriptor of the reference host that reports another data size.
class SizeLie {
  public:
    SizeLie(IqlTypeDescriptor* inner, int32_t size) : m_inner(inner), m_size(size) {}
    SizeLie(const SizeLie&) = delete;
    ~SizeLie() { EXPECT_EQ(m_refs, 1) << "references left on the descriptor"; }
    IqlTypeDescriptor* get() { return reinterpret_cast<IqlTypeDescriptor*>(&m_object); }

  private:
    static SizeLie& of(IqlTypeDescriptor* self) { return *reinterpret_cast<Object*>(self)->owner; }
    static IqlTypeDescriptor* inner(IqlTypeDescriptor* self) { return of(self).m_inner; }

    static int32_t QL_STDCALL queryInterface(IqlTypeDescriptor*, const QLGuid*, void** out) {
        *out = nullptr;
        return QLRT_E_NOINTERFACE;
    }
    static uint32_t QL_STDCALL addRef(IqlTypeDescriptor* self) { return ++of(self).m_refs; }
    static uint32_t QL_STDCALL releaseRef(IqlTypeDescriptor* self) { return --of(self).m_refs; }
    static int32_t QL_STDCALL reserved(IqlTypeDescriptor*) { return QLRT_E_NOTIMPL; }
    static int32_t QL_STDCALL typeCode(IqlTypeDescriptor* self, int32_t* code) {
        return inner(self)->lpVtbl->GetTypeCode(inner(self), code);
    }
    static int32_t QL_STDCALL dataSize(IqlTypeDescriptor* self, int32_t* size) {
        *size = of(self).m_size;
        return 0;
    }
    static int32_t QL_STDCALL alignData(IqlTypeDescriptor* self, void* address, void** aligned) {
        return inner(self)->lpVtbl->AlignData(inner(self), address, aligned);
    }
    static int32_t QL_STDCALL initData(IqlTypeDescriptor* self, void* data) {
        return inner(self)->lpVtbl->InitData(inner(self), data);
    }
    static int32_t QL_STDCALL disposeData(IqlTypeDescriptor*, void*, void*) { return 0; }

    static constexpr IqlTypeDescriptorVtbl kVtbl = {
        queryInterface, addRef, releaseRef, reserved, typeCode, dataSize, alignData, initData, disposeData};
    struct Object {
        const IqlTypeDescriptorVtbl* lpVtbl;
        SizeLie* owner;
    } m_object{&kVtbl, this};
    IqlTypeDescriptor* m_inner;
    int32_t m_size;
    int m_refs = 1;
};

} // namespace

TEST(ArrayHelper, CountsRefuseByBitLength) {
    struct Case {
        std::vector<int32_t> sizes;
        int32_t expected;
    } cases[] = {
        {{}, 1},
        {{2, 3, 4}, 24},
        {{0, 7}, 0},
        {{536870911}, 536870911},
        {{536870912}, -1}, // 2^29: bits(1) + bits(2^29) = 31
        {{16384, 16384}, 268435456},
        {{32768, 32768}, -1}, // the product fits, the bit lengths do not
        {{0, 1 << 30}, -1},   // refused although the product is 0
        {{3, -1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        const auto rank = static_cast<int32_t>(c.sizes.size());
        std::vector<int32_t> viewPairs;
        for (int32_t size : c.sizes) {
            viewPairs.push_back(size);
            viewPairs.push_back(0x7FFFFFFF); // distances, which the count never reads
        }
        EXPECT_EQ(ArrayHelper::GetTotalNumberOfArrayElements(rank, c.sizes.data()), c.expected);
        EXPECT_EQ(ArrayHelper::GetTotalNumberOfSubArrayElements(rank, viewPairs.data()), c.expected);
    }
}

TEST(ArraysToDotNet, HandlesOfEveryShape) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td i32 = Td::of(QL_TYPE_I32), f64 = Td::of(QL_TYPE_FLOAT64), f64Packed = Td::of(QL_TYPE_FLOAT64, 1);
        Td i16 = Td::of(QL_TYPE_I16), u16 = Td::of(QL_TYPE_U16), flag = Td::of(QL_TYPE_BOOLEAN);
        Td str = Td::of(QL_TYPE_STRING);
        Td i32x2 = arrayOf(i32, 2), i32x1 = arrayOf(i32, 1), f64x1 = arrayOf(f64, 1);
        Td f64Packedx1 = arrayOf(f64Packed, 1, 0, QLRT_ALIGN_PACKED), i16x1 = arrayOf(i16, 1);
        Td u16x1 = arrayOf(u16, 1), flags = arrayOf(flag, 1), strings = arrayOf(str, 1),
           i32x0 = arrayOf(i32, 0);
        IqlTypeDescriptor* parts[] = {i32, str};
        Td pair(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_NATURAL));
        Td pairs = arrayOf(pair, 1), jagged = arrayOf(i32x1, 1);

        struct Case {
            const char* name;
            IqlTypeDescriptor* td;
            std::function<UHandle()> make;
            const char16_t* requested;
            const char* expected;
        } cases[] = {
            {"null handle of rank 2", i32x2, [] { return nullptr; }, nullptr, "System.Object[,] [0,0] {}"},
            {"2 x 3 in storage order", i32x2,
             [&] {
                 return hostArray<int32_t>(i32x2, {2, 3}, {0, 1, 2, 3, 4, 5});
             },
             nullptr, "System.Int32[,] [2,3] {0,1,2,3,4,5}"},
            {"doubles, block copied", f64x1,
             [&] {
                 return hostArray<double>(f64x1, {3}, {1, 2.5, 3});
             },
             nullptr, "System.Double[] [3] {1,2.5,3}"},
            {"doubles as Double[]", f64x1,
             [&] {
                 return hostArray<double>(f64x1, {3}, {1, 2.5, 3});
             },
             u"System.Double[]", "System.Double[] [3] {1,2.5,3}"},
            {"doubles as Object[]", f64x1,
             [&] {
                 return hostArray<double>(f64x1, {2}, {1, 2.5});
             },
             u"System.Object[]", "System.Object[] [2] {System.Double:1,System.Double:2.5}"},
            {"packed doubles", f64Packedx1,
             [&] {
                 return hostArray<double>(f64Packedx1, {3}, {-1, 0.5, 8});
             },
             nullptr, "System.Double[] [3] {-1,0.5,8}"},
            {"Booleans, element by element", flags,
             [&] {
                 return hostArray<uint8_t>(flags, {3}, {1, 0, 2});
             },
             nullptr, "System.Boolean[] [3] {True,False,False}"},
            // 2-byte host elements read as 4-byte Int32: converted one by one, never copied as a block.
            {"Int16 as Int32[]", i16x1,
             [&] {
                 return hostArray<int16_t>(i16x1, {3}, {-1, 300, 7});
             },
             u"System.Int32[]", "System.Int32[] [3] {-1,300,7}"},
            {"UInt16 as Char[]", u16x1,
             [&] {
                 return hostArray<uint16_t>(u16x1, {2}, {65, 66});
             },
             u"System.Char[]", "System.Char[] [2] {A,B}"},
            {"Int32 as DayOfWeek[]", i32x1,
             [&] {
                 return hostArray<int32_t>(i32x1, {2}, {1, 3});
             },
             u"System.DayOfWeek[]", "System.DayOfWeek[] [2] {Monday,Wednesday}"},
            // A null handle is ""; bytes that are no UTF-8 read as the replacement character.
            {"strings", strings,
             [&] {
                 return hostArray<LStrHandle>(
                     strings, {4}, {hostString("a"), nullptr, hostString("\xC3\xBC"), hostString("\xFF")});
             },
             nullptr, "System.String[] [4] {a,,\xC3\xBC,\xEF\xBF\xBD}"},
            {"clusters", pairs,
             [&] {
                 UHandle h = nullptr;
                 const int32_t dims[] = {2};
                 EXPECT_EQ(QLRTArrayNew(pairs, dims, &h), 0);
                 for (int32_t i = 0; i < 2; ++i) {
                     auto* at = static_cast<uint8_t*>(QLRTArrayElement(h, pairs, &i));
                     std::memcpy(at, &i, 4);
                     LStrHandle s = hostString(i ? "y" : "x");
                     std::memcpy(at + sizeof(void*), &s, sizeof s);
                 }
                 return h;
             },
             nullptr,
             "System.Object[][] [2] {(System.Object[] [2] {System.Int32:0,System.String:x}),"
             "(System.Object[] [2] {System.Int32:1,System.String:y})}"},
            {"arrays of arrays", jagged,
             [&] {
                 UHandle inner[] = {hostArray<int32_t>(i32x1, {2}, {1, 2}),
                                    hostArray<int32_t>(i32x1, {1}, {3})};
                 return hostArray<UHandle>(jagged, {2}, {inner[0], inner[1]});
             },
             nullptr, "System.Int32[][] [2] {(System.Int32[] [2] {1,2}),(System.Int32[] [1] {3})}"},
            // The bit-length rule refuses the count: no element is read, the sizes still make the array.
            {"sizes 0 x 2^30", i32x2,
             [&] {
                 return hostArray<int32_t>(i32x2, {0, 1 << 30}, {});
             },
             nullptr, "System.Object[,] [0,1073741824] {}"},
            // A descriptor whose rank is not the block's: the layout is read as the descriptor says, within
            // the block (the second size is taken for the first element).
            {"rank 2 block read as rank 1", i32x1,
             [&] {
                 return hostArray<int32_t>(i32x2, {2, 3}, {0, 1, 2, 3, 4, 5});
             },
             nullptr, "System.Int32[] [2] {3,0}"},
            {"rank 0", i32x0, [&] { return hostArray<int32_t>(i32x0, {}, {5}); }, nullptr,
             "error 1173: a host array of rank 0 has no .NET array form"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HostSlot slot(c.td);
            slot.set(c.make());
            EXPECT_EQ(readBack(c.td, slot.get(), c.requested), c.expected);
        }
    }
    leaks.expectNoLeaks();
}

// 8 MB each way: large enough for the fresh pages of the new .NET array to be prepared before the copy.
TEST(ArraysToDotNet, ALargeArrayIsCopiedExactlyBothWays) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td f64 = Td::of(QL_TYPE_FLOAT64), f64x1 = arrayOf(f64, 1);
        const int32_t n = 1 << 20, zero = 0;
        HostSlot slot(f64x1);
        UHandle h = nullptr;
        ASSERT_EQ(QLRTArrayNew(f64x1, &n, &h), 0);
        slot.set(h);
        auto* hostData = static_cast<double*>(QLRTArrayElement(h, f64x1, &zero));
        for (int32_t i = 0; i < n; ++i)
            hostData[i] = i * 0.5 - 7;
        int32_t id = 0;
        ASSERT_EQ(toDotNet(slot.get(), f64x1, id).code, 0);
        auto* managed = reinterpret_cast<MonoArray*>(ql::ObjectId(id).Target());
        ASSERT_EQ(mono_array_length(managed), static_cast<uintptr_t>(n));
        EXPECT_EQ(std::memcmp(mono_array_addr(managed, double, 0), hostData, n * sizeof(double)), 0);

        HostSlot back(f64x1);
        ASSERT_EQ(writeFreed(reinterpret_cast<MonoObject*>(managed), back.get(), f64x1).code, 0);
        auto* backData = static_cast<double*>(QLRTArrayElement(back.as<UHandle>(), f64x1, &zero));
        ASSERT_NE(backData, nullptr);
        EXPECT_EQ(std::memcmp(backData, hostData, n * sizeof(double)), 0);
        release(id);
    }
    leaks.expectNoLeaks();
}

TEST(ArraysToDotNet, ViewsFollowTheirDistances) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td f64 = Td::of(QL_TYPE_FLOAT64);
        Td view2 = arrayOf(f64, 2, 1), view1 = arrayOf(f64, 1, 1);
        double matrix[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8}; // 3 x 3, row-major
        struct Case {
            const char* name;
            IqlTypeDescriptor* td;
            void* data;
            std::vector<int32_t> sizes, distances;
            const char* expected;
        } cases[] = {
            {"lower right 2 x 2", view2, &matrix[4], {2, 2}, {24, 8}, "System.Double[,] [2,2] {4,5,7,8}"},
            {"transposed", view2, &matrix[0], {3, 2}, {8, 24}, "System.Double[,] [3,2] {0,3,1,4,2,5}"},
            {"backwards", view1, &matrix[8], {3}, {-8}, "System.Double[] [3] {8,7,6}"},
            {"a column", view1, &matrix[1], {3}, {24}, "System.Double[] [3] {1,4,7}"},
            {"empty", view1, nullptr, {0}, {8}, "System.Double[] [0] {}"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HostSlot slot(c.td);
            slot.set(QLRTViewNew(c.td, c.data, c.sizes.data(), c.distances.data()));
            EXPECT_EQ(readBack(c.td, slot.get(), c.data ? nullptr : u"System.Double[]"), c.expected);
        }
        // A null record is an empty array; a negative size reads no element (the data pointer is null here,
        // so a read would fault) and the runtime refuses the size.
        HostSlot none(view1);
        EXPECT_EQ(readBack(view1, none.get()), "System.Object[] [0] {}");
        HostSlot negative(view2);
        const int32_t sizes[] = {2, -1}, distances[] = {8, 8};
        negative.set(QLRTViewNew(view2, nullptr, sizes, distances));
        const std::string refused = readBack(view2, negative.get(), u"System.Double[,]");
        EXPECT_TRUE(startsWith(refused, "error ")) << refused;
        EXPECT_NE(refused.find("ArgumentOutOfRange"), std::string::npos) << refused;
    }
    leaks.expectNoLeaks();
}

TEST(ArraysToHost, LayoutsAndElements) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td f64 = Td::of(QL_TYPE_FLOAT64), f64Packed = Td::of(QL_TYPE_FLOAT64, QLRT_ALIGN_PACKED);
        Td f64x1 = arrayOf(f64, 1), f64Packedx1 = arrayOf(f64Packed, 1, 0, QLRT_ALIGN_PACKED);

        // Natural rule: the size, 4 bytes of padding, then the elements from offset 8.
        HostSlot natural(f64x1);
        ASSERT_EQ(
            writeFreed(managedArray("System.Double", {3}, {"1", "2.5", "-3"}), natural.get(), f64x1).code, 0);
        auto h = natural.as<UHandle>();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(blockSize(h), 32u);
        const double expected[] = {1, 2.5, -3};
        int32_t count, pad;
        std::memcpy(&count, *h, 4);
        std::memcpy(&pad, *h + 4, 4);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(pad, 0);
        EXPECT_EQ(std::memcmp(*h + 8, expected, sizeof expected), 0);

        HostSlot packed(f64Packedx1);
        ASSERT_EQ(
            writeFreed(managedArray("System.Double", {3}, {"1", "2.5", "-3"}), packed.get(), f64Packedx1)
                .code,
            0);
        h = packed.as<UHandle>();
        EXPECT_EQ(blockSize(h), 28u);
        EXPECT_EQ(std::memcmp(*h + 4, expected, sizeof expected), 0);

        // Element by element: strings get a handle each; an Object[] whose first element is null leaves that
        // element at the default; numbers become their text.
        Td str = Td::of(QL_TYPE_STRING), strings = arrayOf(str, 1);
        struct StringCase {
            const char* element;
            std::vector<std::string> items;
            std::vector<std::string> expected; // "null" for a null handle
        } stringCases[] = {{"System.String", {"a", "bc"}, {"a", "bc"}},
                           {"System.Object", {"null", "System.Int32:5", "x"}, {"null", "5", "x"}},
                           // As wide as a handle on 64-bit, yet never block-copied over the handles.
                           {"System.Double", {"2.5", "-1"}, {"2.5", "-1"}}};
        for (const StringCase& c : stringCases) {
            SCOPED_TRACE(c.element);
            HostSlot slot(strings);
            const auto n = static_cast<int32_t>(c.items.size());
            ASSERT_EQ(writeFreed(managedArray(c.element, {n}, c.items), slot.get(), strings).code, 0);
            h = slot.as<UHandle>();
            EXPECT_EQ(dimsOf(h, strings, 1), std::vector<int32_t>{n});
            for (int32_t i = 0; i < n; ++i) {
                auto element = elementOf<LStrHandle>(h, strings, {i});
                EXPECT_EQ(element ? textOf(element) : "null", c.expected[i]);
            }
        }

        // Lower bound 5: the walk starts there; a bounded array is no T[], so no block copy either.
        Td i32 = Td::of(QL_TYPE_I32), i32x1 = arrayOf(i32, 1), i32x2 = arrayOf(i32, 2);
        HostSlot bounded(i32x1);
        ASSERT_EQ(
            writeFreed(managedArray("System.Int32", {3}, {"7", "8", "9"}, {5}), bounded.get(), i32x1).code,
            0);
        h = bounded.as<UHandle>();
        EXPECT_EQ(dimsOf(h, i32x1, 1), std::vector<int32_t>{3});
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(elementOf<int32_t>(h, i32x1, {i}), 7 + i);

        HostSlot matrix(i32x2);
        ASSERT_EQ(writeFreed(managedArray("System.Int32", {2, 3}, {"0", "1", "2", "3", "4", "5"}),
                             matrix.get(), i32x2)
                      .code,
                  0);
        h = matrix.as<UHandle>();
        EXPECT_EQ(dimsOf(h, i32x2, 2), (std::vector<int32_t>{2, 3}));
        for (int32_t i = 0; i < 2; ++i)
            for (int32_t j = 0; j < 3; ++j)
                EXPECT_EQ(elementOf<int32_t>(h, i32x2, {i, j}), 3 * i + j);
        EXPECT_EQ(readBack(i32x2, matrix.get()), "System.Int32[,] [2,3] {0,1,2,3,4,5}") << "and back";

        // 4-byte .NET elements into 2-byte host elements: the 16-bit rule per element, never a block copy.
        Td i16 = Td::of(QL_TYPE_I16), i16x1 = arrayOf(i16, 1);
        HostSlot narrow(i16x1);
        ASSERT_EQ(writeFreed(managedArray("System.Int32", {3}, {"1", "-2", "300"}), narrow.get(), i16x1).code,
                  0);
        h = narrow.as<UHandle>();
        EXPECT_EQ(blockSize(h), 4u + 3 * 2);
        const int16_t narrowed[] = {1, -2, 300};
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(elementOf<int16_t>(h, i16x1, {i}), narrowed[i]);
        // An element that does not fit stops the conversion; the handle stays with what was written.
        HostSlot overflow(i16x1);
        Reply reply =
            writeFreed(managedArray("System.Int32", {3}, {"4", "70000", "5"}), overflow.get(), i16x1);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_NE(reply.text.find("Overflow"), std::string::npos) << reply.text;
        h = overflow.as<UHandle>();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(elementOf<int16_t>(h, i16x1, {0}), 4);
        EXPECT_EQ(elementOf<int16_t>(h, i16x1, {2}), 0);
    }
    leaks.expectNoLeaks();
}

TEST(ArraysToHost, RefusalsLeaveTheSlotAlone) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td f64 = Td::of(QL_TYPE_FLOAT64), f64x1 = arrayOf(f64, 1), f64x2 = arrayOf(f64, 2);
        Td view = arrayOf(f64, 1, 1), big(QLRTTypeNewRaw(QL_TYPE_I32, 4096, QLRT_ALIGN_NATURAL));
        Td bigx1 = arrayOf(big, 1);
        struct Case {
            const char* name;
            IqlTypeDescriptor* td;
            std::function<MonoObject*()> value;
            std::function<void()> before;
            int32_t code;
            const char* text;
        } cases[] = {
            {"rank 1 into rank 2", f64x2, [] { return managedArray("System.Double", {1}, {"1"}); }, [] {},
             1173, "a .NET array of rank 1 cannot be written to a host array of rank 2"},
            {"not an array", f64x1, [] { return reinterpret_cast<MonoObject*>(ql::mono::str(u"x")); }, [] {},
             1172, "InvalidCast"},
            {"a view", view, [] { return managedArray("System.Double", {1}, {"1"}); }, [] {}, 1173,
             "a host array view is read-only"},
            // 1,048,577 elements of 4 KB need more than 4 GB: refused before anything is allocated.
            {"a block past 32 bits", bigx1, [] { return managedArray("System.Object", {1048577}, {}); },
             [] {}, 1173, "more than a host block can hold"},
            {"the host out of memory", f64x1,
             [] {
                 return managedArray("System.Double", {2}, {"1", "2"});
             },
             [] { QLRTFailNextAllocations(1); }, 1173, "the host cannot allocate an array block of 24 bytes"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HostSlot slot(c.td);
            MonoObject* value = c.value();
            c.before();
            Reply reply = writeFreed(value, slot.get(), c.td);
            QLRTFailNextAllocations(0);
            EXPECT_EQ(reply.code, c.code);
            EXPECT_NE(reply.text.find(c.text), std::string::npos) << reply.text;
            EXPECT_EQ(slot.as<void*>(), nullptr);
        }
    }
    leaks.expectNoLeaks();
}

// Writing into a slot that already holds a handle: the old contents are disposed, then the handle still in
// the slot is resized, or a new one allocated when disposing took the handle away.
TEST(ArraysToHost, AnExistingHandleIsResizedOrReplaced) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        ql::QLConvert convert(0);
        Td f64 = Td::of(QL_TYPE_FLOAT64), f64x1 = arrayOf(f64, 1);

        // The reference host's DisposeData releases the handle: a new one takes its place.
        HostSlot replaced(f64x1);
        UHandle old = hostArray<double>(f64x1, {2}, {9, 9});
        replaced.set(old);
        convert.ToArrayCode(managedArray("System.Double", {3}, {"1", "2", "3"}), f64x1, replaced.get());
        EXPECT_NE(replaced.as<UHandle>(), nullptr);
        uint32_t size = 0;
        EXPECT_EQ(QLRTGetHandleSize(old, &size), QLRT_ERR_NOT_FOUND) << "the old handle was disposed";
        EXPECT_EQ(readBack(f64x1, replaced.get()), "System.Double[] [3] {1,2,3}");

        // A host that keeps the handle: that very handle is resized.
        KeepHandleArray keeping(f64x1);
        HostSlot resized(f64x1);
        UHandle kept = hostArray<double>(f64x1, {2}, {9, 9});
        resized.set(kept);
        convert.ToArrayCode(managedArray("System.Double", {3}, {"1", "2", "3"}), keeping.get(),
                            resized.get());
        EXPECT_EQ(keeping.disposeCalls, 1);
        EXPECT_EQ(resized.as<UHandle>(), kept);
        EXPECT_EQ(blockSize(kept), 32u);
        EXPECT_EQ(readBack(f64x1, resized.get()), "System.Double[] [3] {1,2,3}");

        // The resize fails: the host's code, and the slot keeps its handle.
        QLRTFailNextAllocations(1);
        try {
            convert.ToArrayCode(managedArray("System.Double", {4}, {"1", "2", "3", "4"}), keeping.get(),
                                resized.get());
            ADD_FAILURE() << "no error";
        } catch (const ql::DNError& e) {
            EXPECT_EQ(e.ErrorCode(), QLRT_ERR_MEMORY);
            EXPECT_EQ(u8(e.Message()), "the host cannot resize the array block to 40 bytes");
        }
        QLRTFailNextAllocations(0);
        EXPECT_EQ(resized.as<UHandle>(), kept);

        // A host that hands out no element descriptor.
        keeping.noElement = true;
        int32_t id = 0;
        Reply reply = toDotNet(resized.get(), keeping.get(), id);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_NE(reply.text.find("ArgumentNull"), std::string::npos) << reply.text;
    }
    leaks.expectNoLeaks();
}

// Every descriptor operation that fails is reported, and every reference obtained on the way is released.
TEST(Arrays, FailingDescriptorsAreReportedAndReleased) {
    InDefaultDomain scope;
    Td f64 = Td::of(QL_TYPE_FLOAT64), f64x1 = arrayOf(f64, 1);
    struct Case {
        const char* name;
        IqlTypeDescriptor* td;
        int slot;
        bool readFails, writeFails;
    } cases[] = {
        {"array QueryInterface", f64x1, 0, true, true},
        {"array GetTypeCode", f64x1, 4, true, true},
        {"array InitData", f64x1, 7, false, true},
        {"array GetArrayInfo", f64x1, 9, true, true},
        {"array GetElementDescriptor", f64x1, 10, true, true},
        {"element GetTypeCode", f64, 4, true, true}, // a block copy asks it too: raw numbers only
        {"element GetDataSize", f64, 5, true, true},
        {"element AlignData", f64, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertLeakCheck leaks;
        {
            HostSlot slot(f64x1);
            slot.set(hostArray<double>(f64x1, {2}, {1, 2}));
            HostSlot target(f64x1);
            MonoObject* value = managedArray("System.Double", {2}, {"1", "2"});
            QLRTTypeFailOperation(c.td, c.slot, QLRT_E_OUTOFMEMORY);
            const std::string readText = readBack(f64x1, slot.get());
            const int32_t code = writeFreed(value, target.get(), f64x1).code;
            QLRTTypeFailOperation(c.td, c.slot, 0);
            EXPECT_EQ(startsWith(readText, "error 1172"), c.readFails) << readText;
            EXPECT_EQ(code != 0, c.writeFails);
        }
        leaks.expectNoLeaks();
    }
}

// An element size below 0 would walk backwards over host memory: refused in both directions before any
// element is touched.
TEST(Arrays, ANegativeElementSizeIsRefused) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td f64 = Td::of(QL_TYPE_FLOAT64), f64x1 = arrayOf(f64, 1);
        SizeLie lie(f64, -8);
        KeepHandleArray array(f64x1);
        array.element = lie.get();
        HostSlot slot(f64x1);
        slot.set(hostArray<double>(f64x1, {2}, {1, 2}));
        EXPECT_EQ(readBack(array.get(), slot.get()),
                  "error 1173: the host element descriptor reports a negative data size -8");
        HostSlot target(f64x1);
        Reply reply = writeFreed(managedArray("System.Double", {2}, {"1", "2"}), target.get(), array.get());
        EXPECT_EQ(reply.code, 1173);
        EXPECT_EQ(target.as<void*>(), nullptr);
    }
    leaks.expectNoLeaks();
}

namespace {

// "{0,1,...,n-1}" for the n elements of dims.
std::string countingElements(const std::vector<int32_t>& dims) {
    int32_t n = 1;
    for (int32_t size : dims)
        n *= size;
    std::string text = "{";
    for (int32_t i = 0; i < n; ++i)
        text += (i ? "," : "") + std::to_string(i);
    return text + "}";
}

std::string shapeText(const char* type, const std::vector<int32_t>& dims) {
    std::string text = std::string(type) + "[" + std::string(dims.size() - 1, ',') + "] [";
    for (size_t d = 0; d < dims.size(); ++d)
        text += (d ? "," : "") + std::to_string(dims[d]);
    return text + "] " + countingElements(dims);
}

// Host elements 0, 1, ... of type T laid out row-major with `pad` unused elements after every last-dimension
// row, and the matching view distances (dense when pad is 0).
template <typename T> struct Grid {
    Grid(const std::vector<int32_t>& dims, int32_t pad) : sizes(dims), distances(dims.size()) {
        const int32_t rowLength = dims.back() + pad;
        int32_t rows = 1;
        for (size_t d = 0; d + 1 < dims.size(); ++d)
            rows *= dims[d];
        data.assign(static_cast<size_t>(rows) * rowLength, T(-1));
        for (int32_t r = 0, value = 0; r < rows; ++r)
            for (int32_t c = 0; c < dims.back(); ++c)
                data[static_cast<size_t>(r) * rowLength + c] = T(value++);
        int64_t distance = sizeof(T);
        distances.back() = static_cast<int32_t>(distance);
        distance *= rowLength;
        for (size_t d = dims.size() - 1; d-- > 0;) {
            distances[d] = static_cast<int32_t>(distance);
            distance *= dims[d];
        }
    }
    std::vector<T> data;
    std::vector<int32_t> sizes, distances;
};

template <typename T> void expectGridReads(int32_t code, const char* type, const std::vector<int32_t>& dims) {
    SCOPED_TRACE(std::string(type) + " " + testing::PrintToString(dims));
    Td element = Td::of(code);
    const auto rank = static_cast<int32_t>(dims.size());
    Td handles = arrayOf(element, rank), views = arrayOf(element, rank, 1);
    const std::string expected = shapeText(type, dims);

    HostSlot handle(handles);
    Grid<T> dense(dims, 0);
    handle.set(hostArray<T>(handles, dims, dense.data));
    EXPECT_EQ(readBack(handles, handle.get()), expected) << "handle";

    // The same elements through a dense view (one block) and through one with padded rows (the walk).
    for (int32_t pad : {0, 3}) {
        SCOPED_TRACE(pad ? "padded view" : "dense view");
        Grid<T> grid(dims, pad);
        HostSlot view(views);
        view.set(QLRTViewNew(views, grid.data.data(), grid.sizes.data(), grid.distances.data()));
        EXPECT_EQ(readBack(views, view.get()), expected);
    }
}

} // namespace

// Arrays of any rank of the block-copied types move as one block: what comes out is what the element walk
// gives, in every form the data can come in.
TEST(ArraysToDotNet, GridsOfNumbersReadAsTheWalkReadsThem) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        for (const std::vector<int32_t>& dims :
             std::vector<std::vector<int32_t>>{{2, 3}, {2, 3, 4}, {1, 5}, {4, 1, 2}, {3, 2, 1, 2}, {7}}) {
            expectGridReads<int32_t>(QL_TYPE_I32, "System.Int32", dims);
            expectGridReads<double>(QL_TYPE_FLOAT64, "System.Double", dims);
        }
        expectGridReads<uint8_t>(QL_TYPE_U8, "System.Byte", {3, 5});
        expectGridReads<int16_t>(QL_TYPE_I16, "System.Int16", {2, 2, 2});
        expectGridReads<int64_t>(QL_TYPE_I64, "System.Int64", {5, 3});
        expectGridReads<float>(QL_TYPE_FLOAT32, "System.Single", {3, 4});

        // A view whose distances would fit a block but for one dimension of one element, which is never
        // stepped: still one block. And one that steps backwards over the same elements: the walk.
        Td f64 = Td::of(QL_TYPE_FLOAT64), view2 = arrayOf(f64, 2, 1);
        double row[] = {0, 1, 2};
        const int32_t sizes[] = {1, 3}, anyDistances[] = {-5, 8};
        HostSlot single(view2);
        single.set(QLRTViewNew(view2, row, sizes, anyDistances));
        EXPECT_EQ(readBack(view2, single.get()), "System.Double[,] [1,3] {0,1,2}");
        const int32_t reversed[] = {8, -8};
        HostSlot backwards(view2);
        backwards.set(QLRTViewNew(view2, &row[2], sizes, reversed));
        EXPECT_EQ(readBack(view2, backwards.get()), "System.Double[,] [1,3] {2,1,0}");

        // Requested element types steer as before: boxed elements, or widening element by element.
        Td i16 = Td::of(QL_TYPE_I16), i16x2 = arrayOf(i16, 2);
        HostSlot narrow(i16x2);
        narrow.set(hostArray<int16_t>(i16x2, {2, 2}, {1, -2, 3, -4}));
        EXPECT_EQ(readBack(i16x2, narrow.get(), u"System.Int32[,]"), "System.Int32[,] [2,2] {1,-2,3,-4}");
        EXPECT_EQ(readBack(i16x2, narrow.get(), u"System.Object[,]"),
                  "System.Object[,] [2,2] {System.Int16:1,System.Int16:-2,System.Int16:3,System.Int16:-4}");
    }
    leaks.expectNoLeaks();
}

// Written as one block too, lower bounds or not: the host block holds the lengths and the elements in
// row-major order, exactly as the walk from the lower bounds writes them.
TEST(ArraysToHost, GridsOfNumbersAreWrittenRowMajor) {
    ConvertLeakCheck leaks;
    {
        InDefaultDomain scope;
        Td i32 = Td::of(QL_TYPE_I32), f64 = Td::of(QL_TYPE_FLOAT64), u16 = Td::of(QL_TYPE_U16);
        struct Case {
            const char* element;
            IqlTypeDescriptor* td;
            std::vector<int32_t> lengths, lowerBounds;
        } cases[] = {
            {"System.Int32", i32, {2, 3}, {}},     {"System.Int32", i32, {2, 3}, {3, -2}},
            {"System.Double", f64, {2, 3, 2}, {}}, {"System.Double", f64, {1, 4, 1}, {0, 7, -1}},
            {"System.UInt16", u16, {3, 2}, {}},    {"System.Int32", i32, {5}, {5}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.element) + " " + testing::PrintToString(c.lengths) + " from " +
                         testing::PrintToString(c.lowerBounds));
            const auto rank = static_cast<int32_t>(c.lengths.size());
            int32_t n = 1;
            for (int32_t length : c.lengths)
                n *= length;
            std::vector<std::string> items;
            for (int32_t i = 0; i < n; ++i)
                items.push_back(std::to_string(i));
            Td array = arrayOf(c.td, rank);
            HostSlot slot(array);
            ASSERT_EQ(
                writeFreed(managedArray(c.element, c.lengths, items, c.lowerBounds), slot.get(), array).code,
                0);
            const auto h = slot.as<UHandle>();
            EXPECT_EQ(dimsOf(h, array, c.lengths.size()), c.lengths);
            EXPECT_EQ(readBack(array, slot.get()), shapeText(c.element, c.lengths)) << "and back";
        }
        // A Double[,] written to a host array of 32-bit integers is converted element by element.
        Td i32x2 = arrayOf(i32, 2);
        HostSlot narrowed(i32x2);
        ASSERT_EQ(
            writeFreed(managedArray("System.Double", {1, 2}, {"1.5", "-2"}), narrowed.get(), i32x2).code, 0);
        EXPECT_EQ(readBack(i32x2, narrowed.get()), "System.Int32[,] [1,2] {2,-2}");
    }
    leaks.expectNoLeaks();
}
