// Array descriptors, array handles and views of the reference host.
#include "HostTest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using ArrayTest = HostTest;

// A slot of an array type holds one pointer, whether to a handle or to a view record, so this is
// both its size and its natural alignment.
constexpr int32_t kPointer = static_cast<int32_t>(sizeof(void*));

// Starts at -1 so that a field GetArrayInfo fails to write differs from each value expected below.
struct ArrayInfo {
    int32_t first = -1, isView = -1, rank = -1;
};

// Casts instead of calling QueryInterface, so there is no reference to release. This relies on
// both interfaces sharing one address, which DescriptorsReportTheirFormRankAndElement verifies.
ArrayInfo infoOf(IqlTypeDescriptor* array) {
    ArrayInfo info;
    auto* a = reinterpret_cast<IqlArrayTypeDescriptor*>(array);
    EXPECT_EQ(a->lpVtbl->GetArrayInfo(a, &info.first, &info.isView, &info.rank), 0);
    return info;
}

// Needs one size per dimension. For rank 0 the list is empty and data() may be null. The caller
// owns the handle, which stays null if the host refuses.
UHandle newArray(IqlTypeDescriptor* array, std::vector<int32_t> dims) {
    UHandle h = nullptr;
    EXPECT_EQ(QLRTArrayNew(array, dims.data(), &h), 0);
    return h;
}

// Builds a string block of a 4-byte count followed by the characters, without a terminator: "s0"
// takes 6 bytes with cnt 2. Once stored in an element, the handle belongs to that element and goes
// with the array.
LStrHandle newString(const std::string& text) {
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(4 + text.size())));
    (*h)->cnt = static_cast<int32_t>(text.size());
    std::memcpy((*h)->str, text.data(), text.size());
    return h;
}

// Crosses rank, form, access and rule. Access alone decides the type code and the rule alone
// decides the alignment; the size stays one pointer throughout.
TEST_F(ArrayTest, DescriptorsReportTheirFormRankAndElement) {
    Td f64 = Td::of(QL_TYPE_FLOAT64);
    struct Case {
        int32_t rank, isView, readOnly, rule;
        int32_t code, align;
    } cases[] = {{1, 0, 0, QLRT_ALIGN_NATURAL, QL_TYPE_ARRAY, kPointer},
                 {3, 0, 1, QLRT_ALIGN_NATURAL, QL_TYPE_ARRAY_RO, kPointer},
                 {2, 1, 0, QLRT_ALIGN_PACKED, QL_TYPE_ARRAY, 1},
                 {0, 0, 0, QLRT_ALIGN_PACKED, QL_TYPE_ARRAY, 1},
                 {QLRT_MAX_RANK, 1, 1, QLRT_ALIGN_NATURAL, QL_TYPE_ARRAY_RO, kPointer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rank " << c.rank << " view " << c.isView << " rule " << c.rule);
        Td array(QLRTTypeNewArray(f64, c.rank, c.isView, c.readOnly, c.rule));
        ASSERT_NE(array.get(), nullptr);
        EXPECT_EQ(array.code(), c.code);
        EXPECT_EQ(array.size(), kPointer) << "a handle or a view pointer";
        // Rounds up to a multiple of align: with 8, 0x1001 + 7 = 0x1008, which is already a
        // multiple; with 1 the address stays 0x1001.
        EXPECT_EQ(array.aligned(0x1001), (0x1001u + c.align - 1) / c.align * c.align);
        const ArrayInfo info = infoOf(array);
        EXPECT_EQ(info.first, 0);
        EXPECT_EQ(info.isView, c.isView);
        EXPECT_EQ(info.rank, c.rank);
        auto* a = array.query<IqlArrayTypeDescriptor>(IID_IqlArrayTypeDescriptor);
        // The array interface is the descriptor itself under another type, not a separate object.
        ASSERT_EQ(static_cast<void*>(a), static_cast<void*>(array.get()));
        IqlTypeDescriptor* element = nullptr;
        ASSERT_EQ(a->lpVtbl->GetElementDescriptor(a, &element), 0);
        EXPECT_EQ(element, f64.get());
        EXPECT_EQ(array.query<void>(IID_IqlClusterTypeDescriptor), nullptr);
        EXPECT_EQ(delta().descriptors, 5) << "element, the array and its own reference to it, two obtained";
        // Both obtained references have to go back in each pass, or the next one would count more
        // than 5.
        QLRTTypeRelease(element);
        a->lpVtbl->Release(a);
    }
    // Serves only as an address that is no descriptor. The test announces no rejections, so
    // TearDown also verifies that the host refuses these creations without counting them as
    // misuse.
    int32_t ignored = 0;
    EXPECT_EQ(QLRTTypeNewArray(f64, -1, 0, 0, QLRT_ALIGN_NATURAL), nullptr);
    EXPECT_EQ(QLRTTypeNewArray(f64, QLRT_MAX_RANK + 1, 0, 0, QLRT_ALIGN_NATURAL), nullptr);
    EXPECT_EQ(QLRTTypeNewArray(f64, 1, 0, 0, 7), nullptr);
    EXPECT_EQ(QLRTTypeNewArray(nullptr, 1, 0, 0, QLRT_ALIGN_NATURAL), nullptr);
    EXPECT_EQ(QLRTTypeNewArray(reinterpret_cast<IqlTypeDescriptor*>(&ignored), 1, 0, 0, QLRT_ALIGN_NATURAL),
              nullptr);
    EXPECT_EQ(QLRTTypeNew(QL_TYPE_ARRAY, QLRT_ALIGN_NATURAL), nullptr) << "arrays need their parts";
}

// The block is sizes, then the first element at the element's alignment, then one element per stride.
TEST_F(ArrayTest, HandleLayoutFollowsTheElementsRule) {
    // Natural and packed variants of the same element show that layout depends on the element's
    // rule: the array descriptors below are all made with the natural rule.
    Td u8 = Td::of(QL_TYPE_U8), f64n = Td::of(QL_TYPE_FLOAT64), str = Td::of(QL_TYPE_STRING);
    IqlTypeDescriptor* parts[] = {u8, f64n};
    Td clusterN(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_NATURAL));
    Td clusterP(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_PACKED));
    // The block size is first + count * stride. For double[3] natural, the 4 bytes of sizes are
    // rounded up to 8, then 3 * 8 gives 32; packed, the elements start at 4 and the block is 28.
    // For double[1,1,2] the sizes take 12 bytes, rounded to 16, and two elements make 32. The
    // natural cluster puts its double at 8 and is 16 long, so two make 8 + 32 = 40; packed, each
    // takes 9.
    struct Case {
        const char* what;
        IqlTypeDescriptor* element;
        std::vector<int32_t> dims;
        uint32_t blockSize, first, stride;
    } cases[] = {
        {"double[3] natural", f64n, {3}, 32, 8, 8},
        {"double[3] packed", nullptr, {3}, 28, 4, 8},
        {"int16[2,3]", nullptr, {2, 3}, 20, 8, 2},
        {"int8[1,2,3]", nullptr, {1, 2, 3}, 18, 12, 1},
        {"double[1,1,2]", f64n, {1, 1, 2}, 32, 16, 8},
        {"string[2]",
         str,
         {2},
         static_cast<uint32_t>(kPointer + 2 * kPointer),
         static_cast<uint32_t>(kPointer),
         static_cast<uint32_t>(kPointer)},
        {"{u8,double}[2] natural", clusterN, {2}, 40, 8, 16},
        {"{u8,double}[2] packed", clusterP, {2}, 4 + 18, 4, 9},
        {"int32 rank 0", nullptr, {}, 4, 0, 4},
        {"int32[0]", nullptr, {0}, 4, 4, 4},
    };
    // These fill the rows that were given a null element above. They are matched by position, so
    // inserting or moving a row means changing the indexes below as well.
    Td f64p = Td::of(QL_TYPE_FLOAT64, QLRT_ALIGN_PACKED), i16 = Td::of(QL_TYPE_I16), i8 = Td::of(QL_TYPE_I8),
       i32 = Td::of(QL_TYPE_I32);
    cases[1].element = f64p;
    cases[2].element = i16;
    cases[3].element = i8;
    cases[8].element = i32;
    cases[9].element = i32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rank = static_cast<int32_t>(c.dims.size());
        Td array(QLRTTypeNewArray(c.element, rank, 0, 0, QLRT_ALIGN_NATURAL));
        UHandle h = newArray(array, c.dims);
        ASSERT_NE(h, nullptr);
        uint32_t size = 0;
        ASSERT_EQ(QLRTGetHandleSize(h, &size), 0);
        EXPECT_EQ(size, c.blockSize);
        // Skips the sizes and requires zero everywhere else, padding included: in double[3]
        // natural, bytes 4 to 7 lie between the size and the first element.
        for (uint32_t i = 0; i < size; ++i)
            if (i >= 4 * c.dims.size()) {
                ASSERT_EQ((*h)[i], 0) << "byte " << i << " at its default";
            }
        std::vector<int32_t> dims(c.dims.size(), -1);
        ASSERT_EQ(QLRTArrayGetDims(h, array, dims.data()), 0);
        EXPECT_EQ(dims, c.dims);
        // Walk every index in row-major order: the last dimension fastest.
        int64_t count = 1;
        // The product over no dimensions is 1, so rank 0 has a single element, while a dimension
        // of 0 gives none and the walk below is skipped.
        for (int32_t d : c.dims)
            count *= d;
        std::vector<int32_t> index(c.dims.size(), 0);
        for (int64_t linear = 0; linear < count; ++linear) {
            auto* at = static_cast<uint8_t*>(QLRTArrayElement(h, array, index.data()));
            // The address must match the linear position. In int16[2,3], index {1,0} is element 3
            // and lies at 8 + 3 * 2 = 14.
            ASSERT_EQ(at, *h + c.first + linear * c.stride) << "element " << linear;
            void* aligned = nullptr;
            c.element->lpVtbl->AlignData(c.element, at, &aligned);
            EXPECT_EQ(aligned, at) << "every element start is aligned";
            // Counts up like an odometer: a dimension that reaches its size goes back to 0 and
            // carries into the one before it. With sizes {2,3}, {0,2} becomes {0,3}, then {0,0},
            // then {1,0}.
            for (auto d = static_cast<int32_t>(index.size()) - 1; d >= 0 && ++index[d] == c.dims[d]; --d)
                index[d] = 0;
        }
        // Exactly one handle also shows that the previous row's dispose released its block.
        EXPECT_EQ(delta().handles, 1);
        EXPECT_EQ(array.dispose(&h), 0);
        EXPECT_EQ(h, nullptr);
    }
}

// Goes from a valid block to a corrupted one, then to one too short for its sizes, and last to a
// handle already released.
TEST_F(ArrayTest, ElementsAndSizesOfBadBlocksAreRefused) {
    Td i32 = Td::of(QL_TYPE_I32);
    Td array(QLRTTypeNewArray(i32, 2, 0, 0, QLRT_ALIGN_NATURAL));
    Td view(QLRTTypeNewArray(i32, 2, 1, 0, QLRT_ALIGN_NATURAL));
    UHandle h = newArray(array, {2, 3});
    // A 2 x 3 array accepts 0 to 1 and 0 to 2. Each bad index breaks a single bound: pastRow the
    // second size, negative the lower limit of the first, pastEnd its upper limit.
    const int32_t inRange[] = {1, 2}, pastRow[] = {1, 3}, negative[] = {-1, 0}, pastEnd[] = {2, 0};
    EXPECT_NE(QLRTArrayElement(h, array, inRange), nullptr);
    EXPECT_EQ(QLRTArrayElement(h, array, pastRow), nullptr);
    EXPECT_EQ(QLRTArrayElement(h, array, negative), nullptr);
    EXPECT_EQ(QLRTArrayElement(h, array, pastEnd), nullptr);
    EXPECT_EQ(QLRTArrayElement(nullptr, array, inRange), nullptr);
    EXPECT_EQ(QLRTArrayElement(h, view, inRange), nullptr);
    EXPECT_EQ(QLRTArrayElement(h, i32, inRange), nullptr);
    EXPECT_EQ(QLRTArrayElement(h, array, nullptr), nullptr);
    // Sizes that claim more than the block holds: no element of it is handed out any more.
    reinterpret_cast<int32_t*>(*h)[0] = 1000;
    EXPECT_EQ(QLRTArrayElement(h, array, inRange), nullptr);
    // A negative size must be refused as well, not just one that is too large.
    reinterpret_cast<int32_t*>(*h)[0] = -2;
    EXPECT_EQ(QLRTArrayElement(h, array, inRange), nullptr);

    // Starts at 7 so that the zeros expected for a null handle must have been written by the call.
    int32_t dims[2] = {7, 7};
    EXPECT_EQ(QLRTArrayGetDims(nullptr, array, dims), 0);
    EXPECT_EQ(dims[0], 0) << "a null handle has all sizes 0";
    EXPECT_EQ(dims[1], 0);
    EXPECT_EQ(QLRTArrayGetDims(h, array, nullptr), QLRT_ERR_ARG);
    EXPECT_EQ(QLRTArrayGetDims(h, view, dims), QLRT_ERR_ARG);
    EXPECT_EQ(QLRTArrayGetDims(h, i32, dims), QLRT_ERR_ARG);
    // Rank 2 needs 8 bytes for the sizes alone, so with 6 the second one cannot be read in full.
    UHandle tooShort = DSNewHClr(6);
    EXPECT_EQ(QLRTArrayGetDims(tooShort, array, dims), QLRT_ERR_ARG);
    // Releasing blocks that lie reads no element past their end (AddressSanitizer would tell).
    EXPECT_EQ(array.dispose(&tooShort), 0);
    // The first size still reads -2 here; the block is released all the same, and the count below
    // confirms it.
    EXPECT_EQ(array.dispose(&h), 0);
    EXPECT_EQ(delta().handles, 0);

    // Stays stale because no handle is made after its release; a new allocation might get the same
    // address and make it valid again.
    UHandle stale = DSNewHClr(16);
    DSDisposeHandle(stale);
    EXPECT_EQ(QLRTArrayGetDims(stale, array, dims), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(QLRTArrayElement(stale, array, inRange), nullptr);
    UHandle slot = stale;
    // Dispose reports success even though it releases nothing, so the unchanged slot is the
    // visible sign that the handle was unknown.
    EXPECT_EQ(array.dispose(&slot), 0);
    EXPECT_EQ(slot, stale) << "an unknown handle is left where it is";
    int32_t notADescriptor = 0;
    EXPECT_EQ(QLRTArrayGetDims(nullptr, reinterpret_cast<IqlTypeDescriptor*>(&notADescriptor), dims),
              QLRT_ERR_NOT_FOUND);
    // An exact total for the whole test: TearDown fails on one more or one fewer, so adding a call
    // that the host counts means raising it.
    expectRejections(4);
}

TEST_F(ArrayTest, NewArraysRefuseBadSizesAndFailingAllocations) {
    Td f64 = Td::of(QL_TYPE_FLOAT64);
    Td array(QLRTTypeNewArray(f64, 2, 0, 0, QLRT_ALIGN_NATURAL));
    Td view(QLRTTypeNewArray(f64, 2, 1, 0, QLRT_ALIGN_NATURAL));
    // A marker that is neither null nor a real handle. On each failure the output must still hold
    // it, so a caller can't mistake a refused call for a new array.
    auto* const untouched = reinterpret_cast<UHandle>(0x10);
    // The sizes sit at the limits of 32-bit arithmetic. 65536 * 4096 is 2^28 doubles, or 2^31
    // bytes, one more than an int32_t can hold. 65536 * 65536 is 2^32 elements, which would wrap
    // to 0 in 32 bits and look like an empty array.
    struct Case {
        const char* what;
        IqlTypeDescriptor* array;
        std::vector<int32_t> dims;
        bool nullDims;
        int32_t expected;
    } cases[] = {
        {"a negative size", array, {2, -1}, false, QLRT_ERR_ARG},
        {"2^31 bytes of elements", array, {65536, 4096}, false, QLRT_ERR_ARG},
        {"a count past 32 bits", array, {65536, 65536}, false, QLRT_ERR_ARG},
        {"null sizes", array, {}, true, QLRT_ERR_ARG},
        {"a view descriptor", view, {1, 1}, false, QLRT_ERR_ARG},
        {"no array", f64, {1, 1}, false, QLRT_ERR_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UHandle h = untouched;
        EXPECT_EQ(QLRTArrayNew(c.array, c.nullDims ? nullptr : c.dims.data(), &h), c.expected);
        EXPECT_EQ(h, untouched);
    }
    const int32_t dims[] = {2, 2};
    EXPECT_EQ(QLRTArrayNew(array, dims, nullptr), QLRT_ERR_ARG);
    UHandle h = untouched;
    // The failure hits the next allocation whoever makes it, so nothing that allocates may come
    // between this line and the call under test.
    QLRTFailNextAllocations(1);
    EXPECT_EQ(QLRTArrayNew(array, dims, &h), QLRT_ERR_MEMORY);
    EXPECT_EQ(h, untouched);
    // The address of a local variable stands in for a descriptor the host never made. That gives a
    // different error from a real descriptor of the wrong type.
    EXPECT_EQ(QLRTArrayNew(reinterpret_cast<IqlTypeDescriptor*>(&h), dims, &h), QLRT_ERR_NOT_FOUND);
    expectRejections(1);
    EXPECT_EQ(delta().handles, 0);
}

// DisposeData of an array releases what its elements own, however deep, then the handle itself.
TEST_F(ArrayTest, DisposeReleasesNestedStringsArraysAndTheHandle) {
    // Three shapes of ownership: strings directly in an array, strings and arrays inside a packed
    // cluster, and arrays of arrays. The handle count before each dispose proves that the nested
    // blocks really exist.
    Td str = Td::of(QL_TYPE_STRING), f64 = Td::of(QL_TYPE_FLOAT64);
    Td strings(QLRTTypeNewArray(str, 2, 0, 0, QLRT_ALIGN_NATURAL));
    Td doubles(QLRTTypeNewArray(f64, 1, 0, 0, QLRT_ALIGN_NATURAL));
    IqlTypeDescriptor* parts[] = {str, doubles};
    Td cluster(QLRTTypeNewCluster(2, parts, QLRT_ALIGN_PACKED));
    Td clusters(QLRTTypeNewArray(cluster, 1, 0, 0, QLRT_ALIGN_PACKED));
    Td nested(QLRTTypeNewArray(strings, 1, 0, 0, QLRT_ALIGN_NATURAL));

    UHandle grid = newArray(strings, {2, 2});
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j) {
            const int32_t at[] = {i, j};
            auto* slot = static_cast<LStrHandle*>(QLRTArrayElement(grid, strings, at));
            // Three of the four slots are filled, so with the grid itself the count is 4. The null
            // slot at {1,1} must not stop the walk.
            if (i + j < 2) *slot = newString("s" + std::to_string(i + j)); // one element left null
        }
    EXPECT_EQ(delta().handles, 4);
    EXPECT_EQ(strings.dispose(&grid), 0);
    EXPECT_EQ(grid, nullptr);
    EXPECT_EQ(delta().handles, 0);

    UHandle list = newArray(clusters, {3});
    for (int32_t i = 0; i < 3; ++i) {
        // One index is enough for rank 1, so the address of i serves as the index list.
        auto* element = static_cast<uint8_t*>(QLRTArrayElement(list, clusters, &i));
        LStrHandle text = newString("x");
        UHandle numbers = newArray(doubles, {i + 1});
        // In this packed layout the first element starts right after the 4-byte size, so its
        // pointers may be misaligned. Copying bytes avoids storing through a misaligned pointer;
        // the second part follows directly after the first.
        std::memcpy(element, &text, sizeof text);
        std::memcpy(element + sizeof text, &numbers, sizeof numbers);
    }
    // The list plus, in each of three elements, one string and one array of doubles: 1 + 3 * 2.
    EXPECT_EQ(delta().handles, 7);
    EXPECT_EQ(clusters.dispose(&list), 0);
    EXPECT_EQ(delta().handles, 0);

    UHandle outer = newArray(nested, {2});
    for (int32_t i = 0; i < 2; ++i) {
        // The slots of the outer array hold handles themselves, so each inner array can be stored
        // and then addressed in place.
        auto* inner = static_cast<UHandle*>(QLRTArrayElement(outer, nested, &i));
        *inner = newArray(strings, {1, 1});
        const int32_t origin[] = {0, 0};
        *static_cast<LStrHandle*>(QLRTArrayElement(*inner, strings, origin)) = newString("deep");
    }
    // The outer array plus two inner ones with a string each: 1 + 2 * 2.
    EXPECT_EQ(delta().handles, 5);
    EXPECT_EQ(nested.dispose(&outer), 0);
    EXPECT_EQ(delta().handles, 0);
    EXPECT_EQ(nested.dispose(&outer), 0) << "a null handle owns nothing";
}

// InitData treats the slot as raw memory: whatever it holds is overwritten, never followed or
// released.
TEST_F(ArrayTest, InitDataLeavesANullHandleWithoutReleasing) {
    Td i32 = Td::of(QL_TYPE_I32);
    for (int32_t isView : {0, 1}) {
        SCOPED_TRACE(isView);
        Td array(QLRTTypeNewArray(i32, 1, isView, 0, QLRT_ALIGN_NATURAL));
        // Deliberately not a valid handle; reading it as one would go wrong.
        void* slot = reinterpret_cast<void*>(0x5A5A);
        EXPECT_EQ(array.init(&slot), 0);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(array.init(nullptr), QLRT_E_POINTER);
    }
    Td array(QLRTTypeNewArray(i32, 1, 0, 0, QLRT_ALIGN_NATURAL));
    UHandle h = newArray(array, {4});
    // InitData clears this copy, while h keeps the handle so that the test can still release it.
    UHandle slot = h;
    EXPECT_EQ(array.init(&slot), 0);
    EXPECT_EQ(delta().handles, 1) << "InitData releases nothing";
    EXPECT_EQ(DSDisposeHandle(h), 0);
}

// A view describes data it does not own. Its record has its own lifetime, separate from the block
// it points at.
TEST_F(ArrayTest, ViewsRecordDataSizesAndDistances) {
    Td i16 = Td::of(QL_TYPE_I16), i16p = Td::of(QL_TYPE_I16, QLRT_ALIGN_PACKED);
    Td view(QLRTTypeNewArray(i16, 2, 1, 0, QLRT_ALIGN_NATURAL));
    Td packedView(QLRTTypeNewArray(i16p, 2, 1, 1, QLRT_ALIGN_PACKED));
    // A 3 x 4 window on every other column of a 3 x 8 block of 16-bit values.
    int16_t block[3][8] = {};
    // Distances are in bytes: 16 is a whole row of eight 16-bit values, 4 skips every second
    // column. Index {2,3} gives 2 * 16 + 3 * 4 = 44 bytes, which is value 22, or block[2][6].
    const int32_t sizes[] = {3, 4}, distances[] = {16, 4};
    NDimensionalSubArray* v = QLRTViewNew(view, block, sizes, distances);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(delta().pointers, 1) << "a view record is a host pointer block";
    EXPECT_EQ(v->data, block);
    const auto* record = reinterpret_cast<const uint8_t*>(v);
    int32_t fields[4];
    // After the data pointer come pairs of size and distance, one pair per dimension: 3, 16, 4, 4.
    // Copying them out avoids assuming anything about the struct's declared fields.
    std::memcpy(fields, record + sizeof(void*), sizeof fields);
    EXPECT_EQ(fields[0], 3);
    EXPECT_EQ(fields[1], 16);
    EXPECT_EQ(fields[2], 4);
    EXPECT_EQ(fields[3], 4);
    EXPECT_EQ(QL_SUBARRAY_SIZE(2), sizeof(void*) + 16);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t at[] = {i, j};
            EXPECT_EQ(QLRTViewElement(v, view, at), &block[i][2 * j]);
        }
    // Misaligned data is aligned per element under the natural rule, left as it is when packed.
    auto* odd = reinterpret_cast<uint8_t*>(block) + 1;
    // The record stores the odd address as given. Alignment happens on reading, by the descriptor
    // passed then, so the same record yields odd through packedView and odd + 1 through view.
    NDimensionalSubArray* shifted = QLRTViewNew(packedView, odd, sizes, distances);
    const int32_t origin[] = {0, 0};
    EXPECT_EQ(QLRTViewElement(shifted, packedView, origin), odd);
    EXPECT_EQ(QLRTViewElement(shifted, view, origin), odd + 1);
    EXPECT_EQ(QLRTViewFree(shifted), 0);

    // Lying sizes are recorded as given, for readers to refuse.
    const int32_t lying[] = {-1, 1 << 30};
    // Creation checks neither the sizes nor the null data, so code that reads a view has to do so.
    NDimensionalSubArray* bad = QLRTViewNew(view, nullptr, lying, distances);
    ASSERT_NE(bad, nullptr);
    std::memcpy(fields, reinterpret_cast<const uint8_t*>(bad) + sizeof(void*), sizeof fields);
    EXPECT_EQ(fields[0], -1);
    EXPECT_EQ(fields[2], 1 << 30);
    // DisposeData frees the record only: the block it looks at is not the view's.
    block[0][0] = 42;
    // Takes the address of the slot, and clears the slot once the record is freed.
    EXPECT_EQ(view.dispose(&v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(block[0][0], 42);
    EXPECT_EQ(QLRTViewFree(bad), 0);
    EXPECT_EQ(QLRTViewFree(bad), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(QLRTViewFree(nullptr), 0);
    // Points at ordinary memory that the host never handed out as a view record.
    NDimensionalSubArray* notAView = reinterpret_cast<NDimensionalSubArray*>(block);
    EXPECT_EQ(view.dispose(&notAView), 0);
    EXPECT_EQ(notAView, reinterpret_cast<NDimensionalSubArray*>(block)) << "an unknown record is left";
    expectRejections(2);

    // Rank 2 cannot do without sizes or distances, and a scalar type can't describe a view.
    EXPECT_EQ(QLRTViewNew(view, block, nullptr, distances), nullptr);
    EXPECT_EQ(QLRTViewNew(view, block, sizes, nullptr), nullptr);
    EXPECT_EQ(QLRTViewNew(i16, block, sizes, distances), nullptr);
    EXPECT_EQ(QLRTViewElement(nullptr, view, origin), nullptr);
    // With rank 0 there are no sizes, distances or indexes to pass, so null is valid for all three
    // and the single element is the data itself.
    Td scalarView(QLRTTypeNewArray(i16, 0, 1, 0, QLRT_ALIGN_NATURAL));
    NDimensionalSubArray* single = QLRTViewNew(scalarView, block, nullptr, nullptr);
    EXPECT_EQ(QLRTViewElement(single, scalarView, nullptr), block);
    EXPECT_EQ(QLRTViewFree(single), 0);
}

} // namespace
