// The table of host types against the header's list of codes, the reference host's descriptors and the
// dispatch that reads it.
#include "ConvertTest.h"

#include "convert/HostTypeTable.h"
#include "platform/GcHandle.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qltest;
using ql::HostType;
using ql::HostTypeTable;
using ql::HostWrite;

namespace {

namespace mono = ql::mono;

struct ListedCode {
    const char* name;
    int32_t code;
};

constexpr ListedCode kListedCodes[] = {
#define QL_LISTED_CODE(name, value) {#name, value},
    QL_HOST_TYPE_CODES(QL_LISTED_CODE)
#undef QL_LISTED_CODE
};

bool isListed(int32_t code) {
    for (const ListedCode& listed : kListedCodes)
        if (listed.code == code) return true;
    return false;
}

int32_t sizeOf(IqlTypeDescriptor* td) {
    int32_t size = -1;
    EXPECT_EQ(td->lpVtbl->GetDataSize(td, &size), 0);
    return size;
}

uintptr_t aligned(IqlTypeDescriptor* td, uintptr_t address) {
    void* out = nullptr;
    EXPECT_EQ(td->lpVtbl->AlignData(td, reinterpret_cast<void*>(address), &out), 0);
    return reinterpret_cast<uintptr_t>(out);
}

int32_t codeOf(IqlTypeDescriptor* td) {
    int32_t code = 0;
    EXPECT_EQ(td->lpVtbl->GetTypeCode(td, &code), 0);
    return code;
}

// Descriptors of the reference host for a listed code under an alignment rule, each form the code has; the
// first is the plain one (an array handle, a timestamp, a refnum of a kind other than .NET). Empty when the
// host makes none: a new code needs its descriptors added here.
std::vector<Td> hostDescriptorsOf(int32_t code, int32_t rule) {
    std::vector<Td> made;
    switch (code) {
    case QL_TYPE_ARRAY:
    case QL_TYPE_ARRAY_RO: {
        const Td element = Td::of(QL_TYPE_I32, rule);
        const int32_t readOnly = code == QL_TYPE_ARRAY_RO;
        made.emplace_back(QLRTTypeNewArray(element, 1, 0, readOnly, rule));
        made.emplace_back(QLRTTypeNewArray(element, 2, 1, readOnly, rule)); // a view
        break;
    }
    case QL_TYPE_CLUSTER: {
        const Td u8 = Td::of(QL_TYPE_U8, rule), f64 = Td::of(QL_TYPE_FLOAT64, rule);
        IqlTypeDescriptor* parts[] = {u8, f64};
        made.emplace_back(QLRTTypeNewCluster(2, parts, rule));
        break;
    }
    case QL_TYPE_MEASURE: {
        made.emplace_back(QLRTTypeNewTimestamp(rule));
        const Td i32 = Td::of(QL_TYPE_I32, rule);
        IqlTypeDescriptor* parts[] = {i32};
        const Td cluster(QLRTTypeNewCluster(1, parts, rule));
        made.emplace_back(QLRTTypeNewMeasure(2, cluster));
        break;
    }
    case QL_TYPE_VARIANT:
        made.emplace_back(QLRTTypeNewVariant(rule));
        break;
    case QL_TYPE_REFNUM:
        made.emplace_back(QLRTTypeNewRefnum(3, nullptr, rule));
        made.emplace_back(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, rule));
        break;
    default:
        if (IqlTypeDescriptor* leaf = QLRTTypeNew(code, rule)) made.emplace_back(leaf);
    }
    for (const Td& td : made)
        EXPECT_NE(td.get(), nullptr);
    return made;
}

// What Trace reports in the default domain while this lives: failed assertions among it.
class TraceCapture {
  public:
    TraceCapture() {
        InDefaultDomain scope;
        static const mono::Method kWriter{"mscorlib", "System.IO", "StringWriter", ".ctor()"};
        static const mono::Method kListener{"System", "System.Diagnostics", "TextWriterTraceListener",
                                            ".ctor(System.IO.TextWriter)"};
        MonoObject* writer = mono_object_new(mono_domain_get(), kWriter.owner());
        kWriter.call(writer);
        MonoObject* listener = mono_object_new(mono_domain_get(), kListener.owner());
        kListener.call(listener, writer);
        kAdd.call(kListeners.call(nullptr), listener);
        m_writer = mono::GcHandle(writer);
        m_listener = mono::GcHandle(listener);
    }
    TraceCapture(const TraceCapture&) = delete;
    ~TraceCapture() {
        InDefaultDomain scope;
        kRemove.call(kListeners.call(nullptr), m_listener.target());
    }
    // The text reported since the last call.
    std::string take() {
        InDefaultDomain scope;
        static const mono::Method kBuilder{"mscorlib", "System.IO", "StringWriter", "GetStringBuilder()"};
        static const mono::Method kText{"mscorlib", "System.Text", "StringBuilder", "ToString()"};
        static const mono::Method kClear{"mscorlib", "System.Text", "StringBuilder", "Clear()"};
        MonoObject* builder = kBuilder.call(m_writer.target());
        std::string text = u8(mono::toU16(reinterpret_cast<MonoString*>(kText.call(builder))));
        kClear.call(builder);
        return text;
    }

  private:
    static inline const mono::Method kListeners{"System", "System.Diagnostics", "Trace", "get_Listeners()"};
    static inline const mono::Method kAdd{"System", "System.Diagnostics", "TraceListenerCollection",
                                          "Add(System.Diagnostics.TraceListener)"};
    static inline const mono::Method kRemove{"System", "System.Diagnostics", "TraceListenerCollection",
                                             "Remove(System.Diagnostics.TraceListener)"};
    mono::GcHandle m_writer;
    mono::GcHandle m_listener;
};

bool mentions(const std::string& trace, int32_t code, const char* what) {
    return trace.find("host type code " + std::to_string(code) + what) != std::string::npos;
}

} // namespace

TEST(HostTypeTable, EveryListedCodeHasItsRowAndNoOtherCodeHasOne) {
    for (const ListedCode& listed : kListedCodes) {
        SCOPED_TRACE(listed.name);
        EXPECT_TRUE(HostTypeTable::of(listed.code).isKnown()) << "no row for a code of the header";
        EXPECT_EQ(HostTypeTable::of(listed.code).code, listed.code);
    }
    std::vector<int32_t> others = {INT_MIN, -132, -1, INT_MAX, 1 << 16, 4096 + QL_TYPE_I32};
    for (int32_t code = 0; code <= 300; ++code)
        if (!isListed(code)) others.push_back(code);
    // One row for all of them, so that every reader refuses them alike.
    const HostType& unknown = HostTypeTable::of(0);
    EXPECT_FALSE(unknown.isKnown());
    for (int32_t code : others) {
        SCOPED_TRACE(code);
        EXPECT_EQ(&HostTypeTable::of(code), &unknown);
    }
}

// The widths the library reads and writes are the ones the host lays its slots out with, and block-copied
// arrays hold their numbers back to back, whichever alignment rule the host follows.
TEST(HostTypeTable, FactsAgreeWithTheHostsDescriptors) {
    ConvertLeakCheck leaks;
    for (int32_t rule : {QLRT_ALIGN_NATURAL, QLRT_ALIGN_PACKED}) {
        for (const ListedCode& listed : kListedCodes) {
            SCOPED_TRACE(std::string(listed.name) + (rule == QLRT_ALIGN_PACKED ? ", packed" : ", natural"));
            const HostType& row = HostTypeTable::of(listed.code);
            const std::vector<Td> descriptors = hostDescriptorsOf(listed.code, rule);
            ASSERT_FALSE(descriptors.empty()) << "no reference host descriptor for this code";
            for (const Td& td : descriptors) {
                EXPECT_EQ(codeOf(td), listed.code);
                const int32_t size = sizeOf(td);
                if (row.slotWidth() > 0) {
                    EXPECT_EQ(size, row.slotWidth()) << "the slot the host lays out";
                }
                if (!row.blockCopied) continue;
                EXPECT_TRUE(size == 1 || size == 2 || size == 4 || size == 8) << size;
                constexpr uintptr_t kBase = 0x10000;
                for (uintptr_t i = 0; i < 4; ++i)
                    EXPECT_EQ(aligned(td, kBase + i * size), kBase + i * size) << "element " << i;
            }
        }
    }
    leaks.expectNoLeaks();
}

// A default slot of every listed code read and written back through the entries: the conversions the rows
// promise are made, and the rows without one report a failed trace assertion and nothing else.
TEST(HostTypeTable, TheDispatchDoesWhatEachRowSays) {
    ConvertLeakCheck leaks;
    {
        TraceCapture trace;
        for (const ListedCode& listed : kListedCodes) {
            SCOPED_TRACE(listed.name);
            const HostType& row = HostTypeTable::of(listed.code);
            const std::vector<Td> descriptors = hostDescriptorsOf(listed.code, QLRT_ALIGN_NATURAL);
            ASSERT_FALSE(descriptors.empty()) << "no reference host descriptor for this code";
            IqlTypeDescriptor* td = descriptors.front();
            HostSlot slot(td);

            int32_t id = 0;
            const Reply read = toDotNet(slot.get(), td, id);
            EXPECT_EQ(read.code, 0) << read.text;
            const std::string readTrace = trace.take();
            EXPECT_EQ(mentions(readTrace, listed.code, " is not converted"), !row.toDotNet) << readTrace;
            if (!row.toDotNet) {
                EXPECT_EQ(id, 0);
            }

            if (id == 0) {
                InDefaultDomain scope;
                id = idOf(mono::boxInt32(1));
            }
            const Reply written = toHost(id, slot.get(), td, 1);
            EXPECT_EQ(written.code, 0) << written.text;
            EXPECT_EQ(id, 0) << "released by the free flag";
            const std::string writeTrace = trace.take();
            EXPECT_EQ(mentions(writeTrace, listed.code, " is not written"),
                      row.toHost == HostWrite::NotWritten)
                << writeTrace;
        }
    }
    leaks.expectNoLeaks();
}
