#include "ConvertTest.h"

#include "core/ObjectId.h"
#include "platform/Managed.h"

#include <gtest/gtest.h>

namespace qltest {

Reply toDotNet(void* slot, IqlTypeDescriptor* td, int32_t& id, const char16_t* typeName) {
    QLAssembly mscorlib{const_cast<char16_t*>(u"mscorlib"), nullptr};
    LStrHandle error = nullptr;
    return replyOf(defaultTable().DNConvertToDNType(slot, td, &mscorlib, typeName, &id, &error), error);
}

Reply toHost(int32_t& id, void* slot, IqlTypeDescriptor* td, int32_t freeFlag) {
    LStrHandle error = nullptr;
    return replyOf(defaultTable().DNConvertToQLType(&id, slot, td, freeFlag, &error), error);
}

namespace {

namespace mono = ql::mono;

const mono::Method kToStringInvariant{"mscorlib", "System", "Convert",
                                      "ToString(object,System.IFormatProvider)"};
const mono::Method kInvariant{"mscorlib", "System.Globalization", "CultureInfo", "get_InvariantCulture()"};
const mono::Method kChangeType{"mscorlib", "System", "Convert",
                               "ChangeType(object,System.Type,System.IFormatProvider)"};
const mono::Method kRank{"mscorlib", "System", "Array", "get_Rank()"};
const mono::Method kGetLength{"mscorlib", "System", "Array", "GetLength(int)"};
const mono::Method kGetLowerBound{"mscorlib", "System", "Array", "GetLowerBound(int)"};
const mono::Method kGetValue{"mscorlib", "System", "Array", "GetValue(int[])"};
const mono::Method kSetValue{"mscorlib", "System", "Array", "SetValue(object,int[])"};
const mono::Method kCreate{"mscorlib", "System", "Array", "CreateInstance(System.Type,int[])"};
const mono::Method kCreateBounded{"mscorlib", "System", "Array", "CreateInstance(System.Type,int[],int[])"};

// The invariant culture keeps expected texts independent of the machine: 2.5 never prints as
// "2,5". Convert.ToString is static, hence the null receiver.
std::string invariantText(MonoObject* object) {
    return u8(mono::toU16(
        reinterpret_cast<MonoString*>(kToStringInvariant.call(nullptr, object, kInvariant.call(nullptr)))));
}

int32_t int32Of(MonoObject* boxed) {
    return mono::unbox<int32_t>(boxed);
}

MonoArray* int32Array(const std::vector<int32_t>& values) {
    MonoArray* array = mono_array_new(mono_domain_get(), mono_get_int32_class(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        mono_array_set(array, int32_t, i, values[i]);
    return array;
}

// Advances a row-major index within [low, low + length) per dimension; false after the last element.
bool nextIndex(std::vector<int32_t>& index, const std::vector<int32_t>& low,
               const std::vector<int32_t>& length) {
    // Counts like an odometer: with low {0,0} and length {2,3}, {0,2} overflows its last digit,
    // which resets, and becomes {1,0}.
    for (size_t d = index.size(); d-- > 0;) {
        if (++index[d] < low[d] + length[d]) return true;
        // After the last element every dimension has been reset, so the index is back at low when
        // false is returned.
        index[d] = low[d];
    }
    return false;
}

// A type of mscorlib by full name ("System.Int32").
MonoObject* typeNamed(const std::string& name) {
    const auto dot = name.rfind('.');
    return mono::typeObject(
        mono::frameworkClass("mscorlib", name.substr(0, dot).c_str(), name.substr(dot + 1).c_str()));
}

MonoObject* itemValue(const std::string& item, MonoObject* elementType) {
    if (item == "null") return nullptr;
    std::string text = item;
    MonoObject* type = elementType;
    // Both the prefix and a colon are required, so "12:30" stays plain text while "System.Int32:5"
    // becomes an Int32 from "5". "System.String:null" gives the word null instead of a null
    // reference.
    if (const auto colon = item.find(':'); item.rfind("System.", 0) == 0 && colon != std::string::npos) {
        type = typeNamed(item.substr(0, colon));
        text = item.substr(colon + 1);
    }
    return kChangeType.call(nullptr, mono::str(u16(text)), type, kInvariant.call(nullptr));
}

} // namespace

Value valueOf(int32_t id) {
    InDefaultDomain scope;
    MonoObject* target = ql::ObjectId(id).Target();
    if (!target) return {"null", ""};
    return {u8(mono::typeNameOf(target)), invariantText(target)};
}

int32_t idOf(MonoObject* object) {
    return ql::ObjectId(object).ToNative();
}

std::string describe(int32_t id) {
    InDefaultDomain scope;
    return describe(ql::ObjectId(id).Target());
}

std::string describe(MonoObject* object) {
    if (!object) return "null";
    if (!mono_object_isinst(object, mono_get_array_class())) return invariantText(object);
    const int32_t rank = int32Of(kRank.call(object));
    std::vector<int32_t> low(rank), length(rank);
    std::string text = u8(mono::typeNameOf(object)) + " [";
    bool empty = false;
    for (int32_t d = 0; d < rank; ++d) {
        low[d] = int32Of(kGetLowerBound.call(object, d));
        length[d] = int32Of(kGetLength.call(object, d));
        // One zero length means there is no element at all, so the walk must not start: GetValue
        // at the lower bounds would already be out of range.
        empty = empty || length[d] == 0;
        text += (d ? "," : "") + std::to_string(length[d]);
    }
    text += "] {";
    MonoClass* elementClass = mono_class_get_element_class(mono_object_get_class(object));
    // GetValue takes absolute indices, so the walk starts at the lower bounds. The bounds
    // themselves do not show in the text.
    std::vector<int32_t> index = low;
    for (bool more = !empty, first = true; more; more = nextIndex(index, low, length), first = false) {
        MonoObject* element = kGetValue.call(object, int32Array(index));
        if (!first) text += ",";
        // Nested arrays are tested before the type comparison, so an Object[] inside an Object[]
        // appears in parentheses, not with a type prefix. An Int32 5 in an Object[] prints as
        // "System.Int32:5", in an Int32[] as "5".
        if (element && mono_object_isinst(element, mono_get_array_class()))
            text += "(" + describe(element) + ")";
        else if (element && mono_object_get_class(element) != elementClass)
            text += u8(mono::typeNameOf(element)) + ":" + describe(element);
        else
            text += describe(element);
    }
    return text + "}";
}

MonoObject* managedArray(const char* elementType, const std::vector<int32_t>& lengths,
                         const std::vector<std::string>& items, const std::vector<int32_t>& lowerBounds) {
    MonoObject* type = typeNamed(elementType);
    MonoObject* array = lowerBounds.empty() ? kCreate.call(nullptr, type, int32Array(lengths))
                                            : kCreateBounded.call(nullptr, type, int32Array(lengths),
                                                                  int32Array(lowerBounds));
    // nextIndex reads a lower bound for every dimension, so absent bounds become zeros.
    std::vector<int32_t> low = lowerBounds.empty() ? std::vector<int32_t>(lengths.size(), 0) : lowerBounds;
    std::vector<int32_t> index = low;
    for (const std::string& item : items) {
        kSetValue.call(array, itemValue(item, type), int32Array(index));
        // The result is ignored: fewer items than elements leave the rest at their defaults, more
        // would wrap and overwrite from the first element.
        nextIndex(index, low, lengths);
    }
    return array;
}

HostSlot::HostSlot(IqlTypeDescriptor* td) : m_td(td) {
    td->lpVtbl->GetDataSize(td, &m_size);
    // Whole max_align_t units keep the data aligned for whatever the host stores. Adding a full
    // unit before dividing leaves at least one: with 16-byte units, size 0 or 8 gives one and size
    // 16 gives two.
    m_bytes.resize((static_cast<size_t>(m_size) + sizeof(std::max_align_t)) / sizeof(std::max_align_t));
    std::memset(m_bytes.data(), 0, m_bytes.size() * sizeof(std::max_align_t));
}

// The descriptor is held without a reference of its own, so it must outlive the slot: declare the
// Td before the HostSlot.
HostSlot::~HostSlot() {
    m_td->lpVtbl->DisposeData(m_td, bytes(), bytes() + m_size);
}

LStrHandle hostString(const std::string& bytes) {
    // The 4 extra bytes hold the count: "bc" takes 6. No terminator is written; the length comes
    // from cnt alone.
    auto handle = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(bytes.size() + 4)));
    (*handle)->cnt = static_cast<int32_t>(bytes.size());
    std::memcpy((*handle)->str, bytes.data(), bytes.size());
    return handle;
}

void release(int32_t id) {
    InDefaultDomain scope;
    ql::ObjectId(id).Finalize();
}

std::string readBack(IqlTypeDescriptor* td, void* slot, const char16_t* requested) {
    int32_t id = 0;
    Reply reply = toDotNet(slot, td, id, requested);
    if (reply.code) return "error " + std::to_string(reply.code) + ": " + reply.text;
    // The text is taken while the id is still live. The slot keeps its host data, so it can be
    // read again.
    std::string text = describe(id);
    release(id);
    return text;
}

Reply writeFreed(MonoObject* value, void* slot, IqlTypeDescriptor* td) {
    int32_t id = idOf(value);
    Reply reply = toHost(id, slot, td, 1);
    // The id must be cleared even when the conversion is refused, since tests of failing writes
    // pass through here too.
    EXPECT_EQ(id, 0);
    return reply;
}

void ConvertLeakCheck::expectNoLeaks() const {
    LeakCheck::expectNoLeaks();
    // Compared with the count taken at construction, so create the check before the descriptors
    // and call this after their scope has ended.
    EXPECT_EQ(QLRTTypeLiveReferences(), m_references) << "descriptor references";
}

} // namespace qltest
