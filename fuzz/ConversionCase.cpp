#include "ConversionCase.h"

#include "FuzzInput.h"
#include "HostData.h"
#include "HostTypeTree.h"

#include "convert/QLConvert.h"
#include "core/DNError.h"
#include "core/HandleTable.h"
#include "platform/Allocators.h"
#include "platform/ManagedException.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include "qlrt.h"
#include "quorlan110.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qlfuzz {
namespace {

// Empty until startLibrary() has filled it; the helpers below call through its entries without
// checking them.
QLAppDomainSetup g_table{};
// QL_FUZZ_TRACE set: every step of a case on stderr, for finding what a reported input does.
const bool g_trace = std::getenv("QL_FUZZ_TRACE") != nullptr;

// Arguments are evaluated before the g_trace test, so a describe(...) in a call builds its text
// even with tracing off.
void trace(const char* format, auto... args) {
    if (!g_trace) return;
    const QLRTCounters now = QLRTGetCounters();
    std::fprintf(stderr, "[handles %lld, pointers %lld, cookies %lld] ", static_cast<long long>(now.handles),
                 static_cast<long long>(now.pointers), static_cast<long long>(now.cookies));
    std::fprintf(stderr, format, args...);
}

// Requested types of DNConvertToDNType: none, plain and by-reference Char, Decimal and an enumeration,
// arrays of several ranks, and a name that resolves to nothing.
const char16_t* const kRequestedTypes[] = {nullptr,
                                           u"System.Object",
                                           u"System.Int32",
                                           u"System.Char",
                                           u"System.Char&",
                                           u"System.Decimal",
                                           u"System.DayOfWeek",
                                           u"System.DayOfWeek&",
                                           u"System.String",
                                           u"System.DateTime",
                                           u"System.Int32[]",
                                           u"System.Double[]",
                                           u"System.Byte[]",
                                           u"System.Char[]",
                                           u"System.Boolean[]",
                                           u"System.Object[]",
                                           u"System.String[]",
                                           u"System.Int64[,]",
                                           u"System.Object[,,]",
                                           u"No.Such.Type"};
// Object ids the library never issued.
constexpr std::int32_t kUnissuedIds[] = {0x7FFFFFFF, -1, static_cast<std::int32_t>(0x80000001)};

// A snapshot of what is alive on both sides: the reference host's counts, the library's blocks by
// allocator family, and the open object ids.
struct Counters {
    QLRTCounters host{};
    std::int64_t library[4]{};
    std::int64_t objectIds = 0;

    static Counters now() {
        Counters c;
        c.host = QLRTGetCounters();
        for (int i = 0; i < 4; ++i)
            c.library[i] = ql::alloc::liveBlocks(static_cast<ql::alloc::Family>(i));
        c.objectIds = ql::HandleTable::instance().live();
        return c;
    }
};

// Any difference counts, a drop too: 5 before and 4 after means something was released that the
// case did not make. The flag is only set, never cleared, so one pass reports each counter that
// moved.
void expectSame(const char* what, std::int64_t before, std::int64_t after, bool& leaked) {
    if (before == after) return;
    std::fprintf(stderr, "fuzz case leaked: %s %lld before, %lld after\n", what,
                 static_cast<long long>(before), static_cast<long long>(after));
    leaked = true;
}

bool expectNoLeaks(const Counters& before) {
    const Counters after = Counters::now();
    bool leaked = false;
    expectSame("host handles", before.host.handles, after.host.handles, leaked);
    expectSame("host pointers", before.host.pointers, after.host.pointers, leaked);
    expectSame("host paths", before.host.paths, after.host.paths, leaked);
    expectSame("host variants", before.host.variants, after.host.variants, leaked);
    expectSame("host cookies", before.host.cookies, after.host.cookies, leaked);
    expectSame("descriptor references", before.host.descriptors, after.host.descriptors, leaked);
    // The names stand in the order of the ql::alloc::Family values 0 to 3 that Counters::now()
    // casts from its index.
    static const char* const kFamilies[] = {"library heap", "task memory", "global memory", "BSTR"};
    for (int i = 0; i < 4; ++i)
        expectSame(kFamilies[i], before.library[i], after.library[i], leaked);
    expectSame("object ids", before.objectIds, after.objectIds, leaked);
    return !leaked;
}

// The error text an entry wrote, disposed; entries must leave no other trace of a failure.
struct ErrorText {
    LStr** handle = nullptr;
    ~ErrorText() {
        if (handle) DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    }
    // One call in eight passes no place for the text, so entries must also fail properly with a
    // null error pointer. Otherwise the entry writes into this object, which has to outlive the
    // call.
    LStr*** out(FuzzInput& in) { return in.oneIn(8) ? nullptr : &handle; }
};

// Returns the new id, which the caller must close, or 0 when the entry gave none. Slot, descriptor
// and result pointer are each sometimes null.
std::int32_t toDotNet(FuzzInput& in, const HostData& data, const HostType& type) {
    QLAssembly mscorlib{const_cast<char16_t*>(u"mscorlib"), nullptr};
    void* slot = in.oneIn(16) ? nullptr : data.slot();
    IqlTypeDescriptor* td = in.oneIn(16) ? nullptr : type.td;
    // The table has 20 names, so one byte decides: 45 % 20 = 5 picks System.Decimal.
    const char16_t* requested = kRequestedTypes[in.below(std::size(kRequestedTypes))];
    std::int32_t id = 0;
    std::int32_t* result = in.oneIn(32) ? nullptr : &id;
    ErrorText error;
    LStr*** errorOut = error.out(in);
    const std::int32_t code = g_table.DNConvertToDNType(slot, td, &mscorlib, requested, result, errorOut);
    trace("DNConvertToDNType(slot %p, td %p, %s): %d, id %d\n", slot, static_cast<void*>(td),
          requested ? "requested type" : "no type", code, id);
    return id;
}

// An id of an object already closed.
std::int32_t staleId() {
    IqlTypeDescriptor* td = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    std::int32_t value = 7, id = 0;
    ErrorText error;
    g_table.DNConvertToDNType(&value, td, nullptr, nullptr, &id, &error.handle);
    QLRTTypeRelease(td);
    // The id is passed by value, so the number survives the close. If the conversion failed, for
    // instance on an injected allocation failure, the result is plain 0.
    if (id) g_table.DNCloseInstance(id, 0);
    return id;
}

// Takes over the id: whichever way the call goes, the object is closed before returning.
void toHost(FuzzInput& in, std::int32_t id, HostData& out, const HostType& type) {
    std::int32_t freeFlag = in.oneIn(2) ? 1 : 0;
    std::int32_t handle = id;
    bool ours = true;
    if (in.oneIn(16)) {
        handle = in.oneIn(2) ? staleId() : kUnissuedIds[in.below(std::size(kUnissuedIds))];
        freeFlag = 0; // never release what might be a slot reused since
        ours = false;
    }
    void* slot = in.oneIn(16) ? nullptr : out.slot();
    IqlTypeDescriptor* td = in.oneIn(16) ? nullptr : type.td;
    ErrorText error;
    const std::int32_t given = handle;
    std::int32_t* handleAt = in.oneIn(32) ? nullptr : &handle;
    LStr*** errorOut = error.out(in);
    const std::int32_t code = g_table.DNConvertToQLType(handleAt, slot, td, freeFlag, errorOut);
    trace("DNConvertToQLType(id %d, slot %p, td %p, free %d): %d, id %d\n", given, slot,
          static_cast<void*>(td), freeFlag, code, handle);
    // A freeing conversion sets the handle to 0, so a nonzero one is still open. With id 12 and
    // the flag set, success leaves 0 and nothing to do; with a null handleAt it stays 12 and is
    // closed here.
    if (ours && handle) g_table.DNCloseInstance(handle, 0);
    // A foreign id went to the entry instead, so the real object was not touched and still needs
    // its close.
    if (!ours && id) g_table.DNCloseInstance(id, 0);
}

// As the event callback gives back the host data it wrote: the converter's release, whose failures the
// callback swallows.
void releaseAsCallback(void* slot, const HostType& type) {
    // The converter is called directly here, not through g_table, so this function sets up the
    // managed scope and catches the exceptions itself.
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    try {
        ql::QLConvert(1).ReleaseQlData(slot, type.td);
        trace("ReleaseQlData(%s): done\n", describe(type).c_str());
    } catch (const ql::mono::ManagedException& e) {
        if (g_trace) trace("ReleaseQlData(%s): %s\n", describe(type).c_str(), e.describe().c_str());
    } catch (const ql::DNError& e) {
        trace("ReleaseQlData(%s): DNError %d\n", describe(type).c_str(), e.ErrorCode());
    }
}

void runCase(FuzzInput& in) {
    HostTypeTree tree(in);
    if (!tree.root()) return;
    const HostType& type = *tree.root();
    trace("type %s, size %d\n", describe(type).c_str(), type.size);
    // Filled before any failure is armed, so that building the input is not what fails.
    HostData input(in, g_table, type);
    std::unique_ptr<HostTypeTree> other;
    if (in.oneIn(3)) other = std::make_unique<HostTypeTree>(in);
    // Without a second tree, or with one that has no root, the output takes the input's own type.
    const HostType& target = other && other->root() ? *other->root() : type;
    HostData output(target);
    if (&target != &type) trace("written as %s\n", describe(target).c_str());

    tree.injectFailures(in, g_trace);
    if (other) other->injectFailures(in, g_trace);
    // Between 1 and 8 failures in one case of four, otherwise 0, which arms none: a byte of 13
    // gives 13 % 8 + 1 = 6.
    const std::int32_t failures = in.oneIn(4) ? static_cast<std::int32_t>(in.below(8)) + 1 : 0;
    QLRTFailNextAllocations(failures);
    if (failures) trace("next %d host allocations fail\n", failures);

    const std::int32_t id = toDotNet(in, input, type);
    // Data with falsified array sizes is not written back. toHost() is skipped, so an id that came
    // out all the same is closed here.
    if (input.claimsHugeArray()) {
        if (id) g_table.DNCloseInstance(id, 0);
    } else {
        toHost(in, id, output, target);
    }
    // Fewer allocations may have happened than were armed; the rest must not hit the releases.
    QLRTFailNextAllocations(0);

    // The library's release, sometimes still against failing descriptors; then the host's own, which
    // takes whatever the library's left.
    const bool releaseOutput = in.oneIn(2), releaseInput = in.oneIn(4);
    if (!in.oneIn(3)) {
        tree.clearFailures();
        if (other) other->clearFailures();
    }
    // The host releases the same slot again below, so whatever the library frees here must no
    // longer be reachable from it.
    if (releaseOutput) releaseAsCallback(output.slot(), target);
    if (releaseInput) releaseAsCallback(input.slot(), type);
    // HostData::release() disposes through these same descriptors, so they have to work again by
    // now. It also runs while both trees are alive, and the destructors then find nothing left to
    // do.
    tree.clearFailures();
    if (other) other->clearFailures();
    output.release();
    trace("output released\n");
    input.release();
    trace("input released\n");
}

} // namespace

void startLibrary() {
    // The static runs the start once per process and keeps its outcome. A failure aborts, so
    // callers have nothing to check.
    static const bool started = [] {
        if (DllEnsureInit() != 0) return false;
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server || QLInitializeServer(server, 1, &g_table, nullptr) != 0) return false;
        QLRTAttachDomain(1, &g_table);
        return true;
    }();
    if (!started) {
        std::fprintf(stderr, "the runtime or the default domain's server did not start\n");
        std::abort();
    }
}

bool runConversionCase(const std::uint8_t* data, std::size_t size) {
    startLibrary();
    // Taken after the start, so that what the runtime itself keeps is not counted against the
    // case.
    const Counters before = Counters::now();
    {
        FuzzInput in(data, size);
        runCase(in);
    }
    QLRTFailNextAllocations(0);
    return expectNoLeaks(before);
}

} // namespace qlfuzz
