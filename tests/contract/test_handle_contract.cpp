// Every entry point that takes an object id, in every position it takes one, called with every kind of id
// that is not a live handle of this domain: each answers its code and text, writes nothing it should not,
// leaks nothing, leaves alone the object that has since taken a reused slot, and the domain takes the next
// call.
#include "ContractTest.h"

#include "core/HandleTable.h"
#include "entry/CrossDomainServer.h"
#include "platform/ManagedScope.h"
#include "qlrt.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mono/metadata/appdomain.h>

using namespace qltest;
using namespace qltest::contract;

namespace {

// The innermost line of a handle error. The foreign text is expected for ids issued by
// OtherDomain, the other one for the remaining bad ids.
const char* const kNotAllocated = "The handle is not allocated.";
const char* const kForeign = "The handle belongs to another application domain.";
// The runtime's refusal of a null where an object is needed, inside `wrapper` when there is one.
std::string nullArgumentText(const char* parameter, const std::string& wrapper) {
    // For parameter "o" and no wrapper this gives "System.ArgumentNullException: Value cannot be
    // null.\nParameter name: o", followed by the appended type. A wrapper W turns the first part
    // into "W, (...)".
    const std::string detailed =
        std::string("System.ArgumentNullException: Value cannot be null.\nParameter name: ") + parameter;
    return (wrapper.empty() ? detailed : wrapper + ", (" + detailed + ")") +
           " <append><b>System.ArgumentNullException</b>";
}
const std::string kTargetCreation = "Error creating instance of Target in assembly Contract.Target, "
                                    "ContractFixture, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

// A second domain with its own table, whose live ids the default domain must refuse.
class OtherDomain {
  public:
    // Created at the first use and shared by all later rounds, so the second domain is set up once
    // per process.
    static OtherDomain& get() {
        static OtherDomain domain;
        return domain;
    }
    std::int32_t newHandle() {
        // The handle must be made while the other domain is current. Made outside this scope it
        // would be an id of the default domain and no longer foreign.
        ql::mono::ManagedScope there(domain());
        return intHandle(4);
    }
    bool isLive(std::int32_t id) {
        // Asked from inside the owning domain, since the default domain is expected to refuse the
        // id whether it is live or not.
        ql::mono::ManagedScope there(domain());
        MonoObject* target = nullptr;
        return ql::HandleTable::instance().target(id, target) == ql::HandleTable::Status::Live;
    }
    // Closes through the table QLInitializeServer filled for this domain. The default domain's
    // table would refuse the id.
    std::int32_t close(std::int32_t id) { return m_table.DNCloseInstance(id, 0); }

  private:
    OtherDomain() : m_server(QLCreateServer(u"contract-other", nullptr)) {
        EXPECT_NE(m_server, nullptr);
        // Fills m_table, which close() calls through, so the server has to be created and
        // initialised before an id can be closed.
        EXPECT_EQ(QLInitializeServer(m_server, 2, &m_table, nullptr), 0);
    }
    MonoDomain* domain() const { return reinterpret_cast<ql::CrossDomainServer*>(m_server)->domain(); }

    QLServer* m_server;
    QLAppDomainSetup m_table{};
};

// Zero stands apart: it is the null object, and checkZero judges it by each position's own answer.
// The other kinds go to checkBad.
enum class Kind { Zero, One, MaxPositive, AllOnes, HighBit, Closed, ClosedTwice, Reused, Foreign };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Zero:
        return "id 0";
    case Kind::One:
        return "id 1, never issued";
    case Kind::MaxPositive:
        return "id 0x7FFFFFFF, never issued";
    case Kind::AllOnes:
        return "id 0xFFFFFFFF, never issued";
    case Kind::HighBit:
        return "id 0x80000001, never issued";
    case Kind::Closed:
        return "a closed id";
    case Kind::ClosedTwice:
        return "an id closed twice";
    case Kind::Reused:
        return "an id whose slot now holds another object";
    case Kind::Foreign:
        return "another domain's live id";
    }
    return "?";
}

// One bad id, and what must survive the call: the object now in a reused slot, the other domain's handle.
struct BadId {
    // The defaults describe an id that was never issued or is closed, so make() can write {id} for
    // those kinds and fill in more only for a foreign one.
    std::int32_t id = 0;
    const char* reason = kNotAllocated;
    // 0 when no object took the slot. Otherwise it is a live handle that the test releases after
    // its round.
    std::int32_t occupant = 0;
    bool foreign = false;
};

// Two ids with equal results share a bucket, which is how reusedId notices that a freed place was
// taken again.
std::uint32_t slotOf(std::int32_t id) {
    return ql::HandleTable::bucketOf(id);
}

// Closes the id `times` times. The first close must answer 0 and each further one 1172: with times
// = 1 the loop does not run, with times = 2 it runs once.
std::int32_t closedId(int times) {
    InDefaultDomain scope;
    const std::int32_t id = textHandle(u"closed");
    EXPECT_EQ(defaultTable().DNCloseInstance(id, 0), 0);
    for (int i = 1; i < times; ++i)
        EXPECT_EQ(defaultTable().DNCloseInstance(id, 0), 1172) << "closed again";
    return id;
}

// A closed id's bucket takes new objects again: free one, then others behind it, and allocate until an object
// lands in its bucket.
BadId reusedId() {
    InDefaultDomain scope;
    BadId bad;
    bad.id = intHandle(1);
    // The object is released but the number stays in bad.id, as a host would keep a stale id.
    release(bad.id);
    std::vector<std::int32_t> spare;
    // One handle per bucket is made and then released, so that many freed places lie behind the
    // first one.
    for (std::uint32_t i = 0; i < ql::HandleTable::kBuckets; ++i)
        spare.push_back(intHandle(2));
    for (std::int32_t id : spare)
        release(id);
    spare.clear();
    // The limit of four rounds over the buckets ends the search if the place is never taken again.
    // The check below then fails, where an open loop would hang.
    for (std::uint32_t i = 0; i < 4 * ql::HandleTable::kBuckets && !bad.occupant; ++i) {
        // The id goes to one of two places: into `occupant` when it shares the stale id's bucket,
        // which also ends the loop, or into a new element of `spare`, to be released below.
        const std::int32_t id = textHandle(u"occupant");
        (slotOf(id) == slotOf(bad.id) ? bad.occupant : spare.emplace_back()) = id;
    }
    for (std::int32_t id : spare)
        release(id);
    EXPECT_NE(bad.occupant, 0) << "the slot was never reused";
    // Same bucket, different number: this difference is what lets the library tell the stale id
    // from the new object's.
    EXPECT_NE(bad.occupant, bad.id);
    return bad;
}

// Ids of the first five kinds are plain numbers and own nothing. Reused and Foreign leave a live
// handle behind, which the test must close once the round is over.
BadId make(Kind kind) {
    switch (kind) {
    case Kind::Zero:
        return {0};
    case Kind::One:
        return {1};
    case Kind::MaxPositive:
        return {0x7FFFFFFF};
    case Kind::AllOnes:
        return {static_cast<std::int32_t>(0xFFFFFFFFu)};
    case Kind::HighBit:
        return {static_cast<std::int32_t>(0x80000001u)};
    case Kind::Closed:
        return {closedId(1)};
    case Kind::ClosedTwice:
        return {closedId(2)};
    case Kind::Reused:
        return reusedId();
    case Kind::Foreign:
        // A new handle is made in the other domain for each round, because the round ends by
        // closing it.
        return {OtherDomain::get().newHandle(), kForeign, 0, true};
    }
    return {};
}

// What one call did: its answer, whether every output still holds what the host passed, and the new ids it
// handed out (the test releases them).
struct Outcome {
    Reply reply;
    bool kept = true;
    std::vector<std::int32_t> fresh;
};

// How a position treats an id that is not a live handle: refuses it, or (an output it only writes) ignores
// it, overwriting it without releasing it.
enum class Bad { Refused, Ignored };

// One place where an entry point takes an id. `call` passes the id under test there and valid
// values elsewhere, so a refusal can come only from that id.
struct Position {
    const char* entry;
    const char* position;
    std::int32_t zeroCode; // the answer for id 0, and its text
    std::string zeroText;
    Bad bad;
    std::string wrapper; // the message around the handle error; empty when there is none
    // False for an entry that has no error string. The expected text is then empty even when the
    // code is 1172.
    bool hasText;
    std::function<Outcome(std::int32_t)> call;
};

const QLAppDomainSetup& table() {
    return defaultTable();
}

// Outputs are preset to this value. One that still holds it after the call was not written.
constexpr std::int32_t kSentinel = 0x5EA7;

// Both lists are empty, so the constructor without parameters runs. The caller owns the id and
// must release it.
std::int32_t newTarget() {
    std::vector<std::int32_t> none;
    std::int32_t id = 0;
    Reply r = createInstance(u"Contract.Target", none, none, &id, contractFixture());
    EXPECT_EQ(r.code, 0) << r.text;
    return id;
}

// Owns a type descriptor and releases it at the end of the scope. Copying is deleted because two
// owners would release the same descriptor twice.
struct Descriptor {
    IqlTypeDescriptor* td;
    explicit Descriptor(IqlTypeDescriptor* made) : td(made) {}
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() { QLRTTypeRelease(td); }
};

// The entry has no error string and no output, so the text is empty and `kept` is simply true.
Outcome closeInstance(std::int32_t id, std::int32_t remove) {
    return {{table().DNCloseInstance(id, remove), ""}, true, {}};
}

Outcome iUnknownFor(std::int32_t id) {
    auto* const sentinel = reinterpret_cast<IUnknown*>(static_cast<std::intptr_t>(kSentinel));
    IUnknown* out = sentinel;
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNGetIUnknownForObject(id, &out, &error);
    // Only a pointer the call stored is released. The preset value is no object, and calling
    // through it would crash.
    if (out && out != sentinel) out->lpVtbl->Release(out);
    return {replyOf(code, error), out == sentinel, {}};
}

Outcome typeInfoFor(std::int32_t id) {
    QLTypeInfo info, before;
    // Each byte gets a pattern before the call, so a write shows up in the comparison even when
    // the written value is zero or null.
    std::memset(&info, 0xAB, sizeof info);
    before = info;
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNGetTypeInfoForObject(id, &info, &error);
    const bool kept = std::memcmp(&info, &before, sizeof info) == 0;
    // Freed only after success, and after the comparison. After a refusal the structure still
    // holds the pattern, whose pointers must not be freed.
    if (code == 0) table().DNFreeQLTypeInfo(&info);
    return {replyOf(code, error), kept, {}};
}

Outcome convertToHost(std::int32_t id, std::int32_t freeData) {
    Descriptor i32(QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL));
    // The entry takes the address of the id and may clear it, so it gets a copy. For id 9 the copy
    // must still be 9 without the free flag and 0 with it.
    std::int32_t slot = kSentinel, io = id;
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNConvertToQLType(&io, &slot, i32.td, freeData, &error);
    // With the free flag the host gives the id up whatever happens, so it reads 0 afterwards.
    return {replyOf(code, error), slot == kSentinel && io == (freeData ? 0 : id), {}};
}

// Asks whether the object is a System.String. The answer goes to isOK, which must stay untouched
// when the id is refused.
Outcome downCast(std::int32_t id) {
    std::int32_t isOK = kSentinel;
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNIsDownCastOK(id, corlib().get(), u"System.String", &isOK, &error);
    return {replyOf(code, error), isOK == kSentinel, {}};
}

Outcome property(std::int32_t kind, std::int32_t target, const char16_t* name, std::int32_t value, bool get) {
    // One slot works in both directions: a set reads the value's id from it, a get stores the
    // result's id in it.
    std::int32_t slot = value;
    LStrHandle error = nullptr;
    const std::int32_t code =
        table().DNInvokeProperty(kind, contractFixture().get(), u"Contract.Target", target, name, &slot,
                                 corlib().get(), u"System.String", get ? 1 : 0, &error);
    Outcome out{replyOf(code, error), slot == value, {}};
    // A changed slot after success holds a new handle that nobody else will release. An unchanged
    // one still belongs to the caller, and 0 is no handle.
    if (code == 0 && slot != value && slot != 0) out.fresh.push_back(slot);
    return out;
}

// The counterpart of property() for the field Name. The slot again carries the value in for a set
// and the result out for a get.
Outcome field(std::int32_t kind, std::int32_t target, std::int32_t value, bool get) {
    std::int32_t slot = value;
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNGetSetField(kind, contractFixture().get(), u"Contract.Target", target,
                                                    u"Name", &slot, get ? 1 : 0, &error);
    Outcome out{replyOf(code, error), slot == value, {}};
    if (code == 0 && slot != value && slot != 0) out.fresh.push_back(slot);
    return out;
}

Outcome method(std::int32_t kind, std::int32_t target, const char16_t* name, std::vector<Param> call) {
    // `call` is this function's own copy, and invokeMethod writes into it. The ids are noted first
    // so that changes can be told from what was passed.
    std::vector<std::int32_t> before;
    for (const Param& p : call)
        before.push_back(p.id);
    Outcome out{invokeMethod(kind, u"Contract.Target", target, name, call, contractFixture()), true, {}};
    for (std::size_t i = 0; i < call.size(); ++i) {
        out.kept = out.kept && call[i].id == before[i];
        // Only ids that changed are handed on as new. An input argument keeps its id and stays
        // with the caller, while a filled return or out slot is a handle to release.
        if (out.reply.code == 0 && call[i].id != before[i] && call[i].id != 0)
            out.fresh.push_back(call[i].id);
    }
    return out;
}

// `flags` and `ids` run in parallel, one element per constructor parameter. `instance` is the slot
// for the new object, and what it held before is itself one of the tested positions.
Outcome create(std::vector<std::int32_t> flags, std::vector<std::int32_t> ids, std::int32_t instance) {
    const std::vector<std::int32_t> before = ids;
    const std::int32_t instanceBefore = instance;
    Outcome out{createInstance(u"Contract.Target", flags, ids, &instance, contractFixture()), true, {}};
    // A refused creation must leave the argument ids and the instance slot as they were.
    out.kept = ids == before && instance == instanceBefore;
    if (out.reply.code == 0) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] != before[i]) out.fresh.push_back(ids[i]);
        if (instance != instanceBefore) out.fresh.push_back(instance);
    }
    return out;
}

Outcome registerEvent(std::int32_t id) {
    LStrHandle error = nullptr;
    // The first argument 1 registers, and unregisterEvent passes 0. The value 1234 is the VI
    // reference under which Deliveries installs its handler, so the two must agree for a raise to
    // be counted.
    const std::int32_t code = table().DNRegisterEvent(
        1, contractFixture().get(), u"Contract.Target", id, 7, 0, u"Changed", reinterpret_cast<void*>(1234),
        reinterpret_cast<void*>(5678), reinterpret_cast<void*>(42), &error);
    return {replyOf(code, error), true, {}};
}

// A .NET refnum whose cookie the host issued for the id: the id reaches the library from host data.
Outcome refnumFor(std::int32_t id) {
    std::uint32_t cookie = 0;
    // Id 0 gets no cookie, so the refnum holds 0 and stands for null. For any other id the host
    // issues a cookie without objecting, and the refusal has to come from the conversion.
    if (id != 0) {
        EXPECT_EQ(DNAllocCookieForObject(1, id, 1, &cookie), 0);
    }
    Descriptor refnum(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, QLRT_ALIGN_NATURAL));
    std::int32_t out = kSentinel;
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNConvertToDNType(&cookie, refnum.td, nullptr, nullptr, &out, &error);
    // The cookie is the host's own and is released whether or not the conversion succeeded.
    if (cookie) {
        EXPECT_EQ(DNReleaseCookie(cookie), 0);
    }
    Outcome result{replyOf(code, error), out == kSentinel, {}};
    if (code == 0 && out != 0) result.fresh.push_back(out);
    return result;
}

// Live objects the positions need besides the id under test: a target that is only read, one that is
// written, a text, and a value for the static property.
struct Live {
    std::int32_t target = 0;
    std::int32_t written = 0;
    std::int32_t text = 0;
    Live() {
        // Needed for textHandle, which makes its handle in the current domain.
        InDefaultDomain scope;
        target = newTarget();
        written = newTarget();
        text = textHandle(u"text");
        std::int32_t shared = text;
        // Gives the static property a value before a static get reads it.
        EXPECT_EQ(property(kStatic, 0, u"Shared", shared, false).reply.code, 0);
    }
    // These handles live as long as the whole test. A Live is therefore made before the first leak
    // check and destroyed after the last.
    ~Live() {
        release(target);
        release(written);
        release(text);
    }
};

std::vector<Position> positions(const Live& live) {
    // Copied into plain integers because the lambdas below capture by value. Capturing `live`
    // itself would copy a Live, and each copy's destructor would release the three handles.
    const std::int32_t target = live.target, written = live.written, text = live.text;
    const Param string{&corlib(), u"System.String"};
    const Param object{&corlib(), u"System.Object"};
    // The by-reference type name and the out flag go together: this is how an out parameter is
    // described to the entry.
    const Param stringOut{&corlib(), u"System.String&", kOut};
    const Param voidReturn{&corlib(), u"System.Void"};
    // Each row reads: entry, position, code and text for id 0, refused or ignored, wrapper of the
    // handle error, whether the entry has an error string, the call. Note the difference between
    // two similar rows: the value slot of an instance get is ignored and overwritten, while that
    // of a static get is checked and refused.
    return {
        {"DNCloseInstance", "instance", 0, "", Bad::Refused, "", false,
         [](auto id) { return closeInstance(id, 0); }},
        {"DNCloseInstance", "instance, removed from the UI table", 0, "", Bad::Refused, "", false,
         [](auto id) { return closeInstance(id, 1); }},
        {"DNGetIUnknownForObject", "object", 1172, nullArgumentText("o", ""), Bad::Refused, "", true,
         iUnknownFor},
        {"DNGetTypeInfoForObject", "object", 1172,
         "System.ArgumentException: There is no object whose type could be described: the "
         "object id is 0.\nParameter name: objectId <append><b>System.ArgumentException</b>",
         Bad::Refused, "", true, typeInfoFor},
        {"DNConvertToQLType", "object", 0, "", Bad::Refused, "", true,
         [](auto id) { return convertToHost(id, 0); }},
        {"DNConvertToQLType", "object, freed with the conversion", 0, "", Bad::Refused, "", true,
         [](auto id) { return convertToHost(id, 1); }},
        {"DNIsDownCastOK", "object", 0, "", Bad::Refused, "", true, downCast},
        {"DNInvokeProperty", "target", 1172,
         nullArgumentText("target", "Error accessing property Contract.Target.Text"), Bad::Refused,
         "Error accessing property Contract.Target.Text", true,
         [](auto id) { return property(kInstance, id, u"Text", 0, true); }},
        {"DNInvokeProperty", "value slot of a set", 0, "", Bad::Refused,
         "Error accessing property Contract.Target.Text", true,
         [=](auto id) { return property(kInstance, written, u"Text", id, false); }},
        {"DNInvokeProperty", "value slot of a static set", 0, "", Bad::Refused,
         "Error accessing static property Contract.Target.Shared", true,
         [](auto id) { return property(kStatic, 0, u"Shared", id, false); }},
        {"DNInvokeProperty", "value slot of a static get", 0, "", Bad::Refused,
         "Error accessing static property Contract.Target.Shared", true,
         [](auto id) { return property(kStatic, 0, u"Shared", id, true); }},
        {"DNInvokeProperty", "value slot of a get", 0, "", Bad::Ignored, "", true,
         [=](auto id) { return property(kInstance, target, u"Text", id, true); }},
        {"DNGetSetField", "target", 1172,
         "Error accessing field Contract.Target.Name, (System.Reflection.TargetException: Non-static "
         "field requires a target) <append><b>System.Reflection.TargetException</b>",
         Bad::Refused, "Error accessing field Contract.Target.Name", true,
         [](auto id) { return field(kInstance, id, 0, true); }},
        {"DNGetSetField", "value slot of a set", 0, "", Bad::Refused,
         "Error accessing field Contract.Target.Name", true,
         [=](auto id) { return field(kInstance, written, id, false); }},
        {"DNGetSetField", "value slot of a get", 0, "", Bad::Ignored, "", true,
         [=](auto id) { return field(kInstance, target, id, true); }},
        {"DNInvokeMethod", "target", 1172,
         nullArgumentText("target", "Error calling method Contract.Target.Describe"), Bad::Refused,
         "Error calling method Contract.Target.Describe", true,
         [=](auto id) { return method(kInstance, id, u"Describe", {string}); }},
        {"DNInvokeMethod", "argument", 0, "", Bad::Refused,
         "Error calling static method Contract.Target.Echo", true,
         [=](auto id) {
             // Captured values are const inside the lambda and serve each round again, so the id
             // is set in a copy.
             Param argument = object;
             argument.id = id;
             return method(kStatic, 0, u"Echo", {string, argument});
         }},
        {"DNInvokeMethod", "return slot", 0, "", Bad::Refused,
         "Error calling static method Contract.Target.Make", true,
         [=](auto id) {
             // The incoming id sits in the return slot here. Make takes no arguments, so this slot
             // is the one place that can be refused.
             Param result = string;
             result.id = id;
             return method(kStatic, 0, u"Make", {result});
         }},
        {"DNInvokeMethod", "out argument", 0, "", Bad::Refused,
         "Error calling static method Contract.Target.Split", true,
         [=](auto id) {
             // The call is laid out as return slot, source, head. The source is a valid text,
             // which leaves the out slot as the only bad id.
             Param head = stringOut;
             head.id = id;
             Param source = string;
             source.id = text;
             return method(kStatic, 0, u"Split", {voidReturn, source, head});
         }},
        {"DNCreateInstanceInDomain", "argument", 0, "", Bad::Refused, kTargetCreation, true,
         [](auto id) { return create({0}, {id}, 0); }},
        {"DNCreateInstanceInDomain", "out argument", 0, "", Bad::Refused, kTargetCreation, true,
         [=](auto id) {
             // The flags pair with the ids by index: the live text is the plain argument, and the
             // id under test is in the out slot.
             return create({0, kOut}, {text, id}, 0);
         }},
        {"DNCreateInstanceInDomain", "instance slot", 0, "", Bad::Refused, kTargetCreation, true,
         [](auto id) { return create({}, {}, id); }},
        {"DNRegisterEvent", "object", 1172,
         "Error registering event Contract.Target.Changed, (System.Reflection.TargetException: Cannot "
         "add a handler to a non static event with a null target) "
         "<append><b>System.Reflection.TargetException</b>",
         Bad::Refused, "Error registering event Contract.Target.Changed", true, registerEvent},
        {"DNConvertToDNType", "object behind a refnum's cookie", 0, "", Bad::Refused, "", true, refnumFor},
    };
}

// Builds the complete expected text. For id 0x80000001 it contains "TARGET handle: 0x80000001",
// then two spaces before "in domain"; those belong to the format. The thread number is that of the
// calling thread, so this must run on the thread that made the call.
std::string handleErrorText(const Position& p, const BadId& bad) {
    InDefaultDomain scope;
    const char* domain = mono_domain_get_friendly_name(mono_get_root_domain());
    const std::string detailed = "System.Exception: TARGET handle: 0x" + hexOf(bad.id) + "  in domain [" +
                                 (domain ? domain : "") + "] and thread " +
                                 std::to_string(managedThreadId()) +
                                 "\n\tInner Exception: System.InvalidOperationException: " + bad.reason;
    const std::string text = p.wrapper.empty() ? detailed : p.wrapper + ", (" + detailed + ")";
    return p.hasText ? text + " <append><b>System.InvalidOperationException</b>" : "";
}

// Id 0 is a null object. Where a null is acceptable the call succeeds and may write its outputs,
// so they are compared only after a refusal.
void checkZero(const Position& p, const Outcome& out) {
    EXPECT_EQ(out.reply.code, p.zeroCode) << out.reply.text;
    EXPECT_EQ(out.reply.text, p.zeroText);
    if (out.reply.code != 0) {
        EXPECT_TRUE(out.kept) << "a refused call wrote an output";
    }
}

void checkBad(const Position& p, const BadId& bad, const Outcome& out) {
    // An ignored id is overwritten by the result, so `kept` is false by design and is not checked.
    // The new handle in `fresh` is the proof that the get took place.
    if (p.bad == Bad::Ignored) {
        EXPECT_EQ(out.reply.code, 0) << out.reply.text;
        EXPECT_EQ(out.fresh.size(), 1u) << "the slot receives the value read";
        return;
    }
    EXPECT_EQ(out.reply.code, 1172);
    EXPECT_EQ(out.reply.text, handleErrorText(p, bad));
    EXPECT_TRUE(out.kept) << "a refused call wrote an output";
    EXPECT_TRUE(out.fresh.empty());
}

TEST(HandleContract, EveryPositionAnswersEveryIdThatIsNotALiveHandle) {
    // Made before the loops so that its handles are already there when each leak check starts.
    Live live;
    const std::vector<Position> table = positions(live);
    const Kind kinds[] = {Kind::Zero,   Kind::One,         Kind::MaxPositive, Kind::AllOnes, Kind::HighBit,
                          Kind::Closed, Kind::ClosedTwice, Kind::Reused,      Kind::Foreign};
    for (const Position& p : table) {
        for (Kind kind : kinds) {
            SCOPED_TRACE(std::string(p.entry) + ", " + p.position + ", " + nameOf(kind));
            // Comes before the leak check because it may leave live handles behind, an occupant or
            // a foreign id, which are not the tested call's doing.
            const BadId bad = make(kind);
            // The occupant's text is taken before the call and compared afterwards, which would
            // reveal a call that reached the new object through the old id.
            const std::string occupant = bad.occupant ? show(bad.occupant) : "";
            HandleLeakCheck leaks;
            Outcome out = p.call(bad.id);
            if (kind == Kind::Zero)
                checkZero(p, out);
            else
                checkBad(p, bad, out);
            // The new ids have to be released before the leak check is evaluated, or each
            // successful get would count as a leak.
            for (std::int32_t id : out.fresh) {
                EXPECT_TRUE(isLive(id)) << "a new id that is not live";
                release(id);
            }
            // Evaluated while the occupant is still live, as it was when the check began.
            // Releasing it first would change the count.
            leaks.expectNoLeaks();
            if (bad.occupant) {
                EXPECT_EQ(show(bad.occupant), occupant) << "the slot's new object was touched";
                release(bad.occupant);
            }
            if (bad.foreign) {
                // Closing the foreign id must still answer 0, so a refused DNCloseInstance has not
                // closed it in its own domain either.
                EXPECT_TRUE(OtherDomain::get().isLive(bad.id)) << "another domain's handle was touched";
                EXPECT_EQ(OtherDomain::get().close(bad.id), 0);
            }
            expectNextCallWorks();
        }
    }
}

} // namespace

namespace {

// Raises of Contract.Target.Changed that reached the host through the VI reference of registerEvent.
struct Deliveries {
    int count = 0;
    Deliveries() {
        QLRTAttachDomain(1, &defaultTable()); // cookies made for the sender close their handles
        // The handler gets `this` as its user pointer, so the object must stay in place until the
        // destructor has unregistered it.
        EXPECT_EQ(QLRTRegisterEventVI(reinterpret_cast<void*>(1234), 0, &Deliveries::handler, this), 0);
    }
    // Undone in reverse order: first the handler, then the attached table.
    ~Deliveries() {
        QLRTUnregisterEventVI(reinterpret_cast<void*>(1234));
        QLRTAttachDomain(1, nullptr);
    }
    // A static function with the host's callback signature. It finds the counter through the user
    // pointer and answers 0.
    static std::int32_t handler(QLRTEvent*, void* user) {
        ++static_cast<Deliveries*>(user)->count;
        return 0;
    }
};

// Passes the same arguments as registerEvent except for the leading 0, so that it addresses the
// same registration.
Outcome unregisterEvent(std::int32_t id) {
    LStrHandle error = nullptr;
    const std::int32_t code = table().DNRegisterEvent(
        0, contractFixture().get(), u"Contract.Target", id, 7, 0, u"Changed", reinterpret_cast<void*>(1234),
        reinterpret_cast<void*>(5678), reinterpret_cast<void*>(42), &error);
    return {replyOf(code, error), true, {}};
}

// Raise returns nothing, so the return slot is declared Void and there is no id to release.
void raiseOn(std::int32_t target) {
    std::vector<Param> call{{&corlib(), u"System.Void"}};
    const Reply reply =
        invokeMethod(kInstance, u"Contract.Target", target, u"Raise", call, contractFixture());
    EXPECT_EQ(reply.code, 0) << reply.text;
}

// A registration or unregistration refused for its object id changes no registration: the live one still
// delivers, and its own unregistration still detaches it.
TEST(HandleContract, ARefusedEventRegistrationLeavesTheLiveOneAsItWas) {
    Deliveries deliveries;
    // Begins before the target is made, so the target, the stale id and whatever the registration
    // holds must all be gone at the end.
    HandleLeakCheck leaks;
    const std::int32_t target = newTarget();
    ASSERT_EQ(registerEvent(target).reply.code, 0);
    // The id of a closed text object, so neither of the next two calls has a live object to work
    // on.
    const std::int32_t stale = closedId(1);
    EXPECT_EQ(registerEvent(stale).reply.code, 1172);
    EXPECT_EQ(unregisterEvent(stale).reply.code, 1172);
    raiseOn(target);
    // 0 here would mean that a refused call had detached the live registration, and 2 that it had
    // added another.
    EXPECT_EQ(deliveries.count, 1) << "the live registration delivers once";
    EXPECT_EQ(unregisterEvent(target).reply.code, 0);
    // Raised again after the unregistration: the count has to stay at 1.
    raiseOn(target);
    EXPECT_EQ(deliveries.count, 1) << "unregistered: no more deliveries";
    release(target);
    leaks.expectNoLeaks();
}

} // namespace

namespace {

// One pointer an entry point is handed null in, and what the entry must answer: an error where it needs the
// pointer to do its work (browsing entries code 1, their listings their fixed codes; object entries the
// runtime's refusal naming the parameter), 0 where a null means something (no value, nothing to free, no
// handle wanted). `kept` is false when the call wrote an output that it should have left alone, or lost or
// kept an id it should not have.
struct NullRow {
    // A row holds its title, the full reply to expect and the call. The call runs later, inside
    // the round's own leak check.
    std::string name;
    Reply expected;
    std::function<Outcome()> call;
};

// Builds the title for the failure trace: "DNGetClassInfo" and "pClassInfo" become
// "DNGetClassInfo, null pClassInfo".
NullRow row(const char* entry, const char* pointer, Reply expected, std::function<Outcome()> call) {
    return {std::string(entry) + ", null " + pointer, std::move(expected), std::move(call)};
}

// For entries that report through their code alone. The text is left empty, so the comparison of
// texts still holds.
Outcome codeOnly(std::int32_t code, bool kept = true) {
    return {{code, ""}, kept, {}};
}

// `error` is taken by reference because the entry call often stands beside it in the same argument
// list. The body reads the handle only after that call has stored it.
Outcome withText(std::int32_t code, LStrHandle& error, bool kept = true) {
    return {replyOf(code, error), kept, {}};
}

// The parameter named in the text is the one the entry reports, which may differ from the row's
// title: a null pIUnknown is refused as "pUnk".
Reply refused(const char* parameter) {
    return {1172, nullArgumentText(parameter, "")};
}

// A descriptor for a 32-bit integer, valid in itself, so that the null pointer is the only thing
// wrong with a conversion. The base class releases it.
struct I32 : Descriptor {
    I32() : Descriptor(QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL)) {}
};

std::vector<NullRow> browsingRows() {
    // Static because a lambda below uses it without capturing it and runs after this function has
    // returned.
    static const std::u16string fixtureFile = u16(fixturePath("ContractFixture.dll"));
    // Borrowed from the fixture, which lives until the process ends, so the rows can hold the
    // pointer.
    QLAssembly* const assembly = contractFixture().get();
    const char16_t* const type = u"Contract.Target";
    // Each row passes null for one pointer and valid values for the rest, and checks that the
    // other outputs keep their starting values. The listings have codes of their own: 5 for
    // classes, 6 for methods, 7 for properties, 8 for events.
    return {
        row("DNGetCLRVersion", "CLRVersion", {1, ""},
            [] { return codeOnly(table().DNGetCLRVersion(nullptr)); }),
        row("DNFreeCLRVersion", "CLRVersion", {1, ""},
            [] { return codeOnly(table().DNFreeCLRVersion(nullptr)); }),
        row("DNDiscoverAssembly", "qlAssemblyIn", {1, ""},
            [] {
                // Both remaining outputs are checked: the entry must refuse the null before it
                // stores a name or the comparison's result.
                QLAssembly out{};
                std::int32_t different = kSentinel;
                const std::int32_t code = table().DNDiscoverAssembly(nullptr, &out, &different);
                return codeOnly(code, !out.assemblyName && different == kSentinel);
            }),
        row("DNDiscoverAssembly", "qlAssemblyOut", {1, ""},
            [=] {
                std::int32_t different = kSentinel;
                const std::int32_t code = table().DNDiscoverAssembly(assembly, nullptr, &different);
                return codeOnly(code, different == kSentinel);
            }),
        row("DNDiscoverAssembly", "pIsDifferentAssembly", {1, ""},
            [=] {
                QLAssembly out{};
                const std::int32_t code = table().DNDiscoverAssembly(assembly, &out, nullptr);
                return codeOnly(code, !out.assemblyName);
            }),
        row("DNLookupAssemblyName", "absolutePath", {1, ""},
            [] {
                char16_t* name = nullptr;
                LStrHandle error = nullptr;
                return withText(table().DNLookupAssemblyName(nullptr, &name, &error), error, !name);
            }),
        row("DNLookupAssemblyName", "pBstr", {1, ""},
            [] {
                LStrHandle error = nullptr;
                return withText(table().DNLookupAssemblyName(fixtureFile.c_str(), nullptr, &error), error);
            }),
        row("DNListAssembliesInGAC", "ppAssemblyList", {1, ""},
            [] { return codeOnly(table().DNListAssembliesInGAC(nullptr)); }),
        row("DNListAllLoadedAssemblies", "ppAssemList", {1, ""},
            [] { return codeOnly(table().DNListAllLoadedAssemblies(nullptr)); }),
        row("DNGetReferencedAssemblies", "assembly", {1, ""},
            [] {
                // Starts as null and must stay null, so a refused call leaves no list to free.
                QLAssemblyList* list = nullptr;
                const std::int32_t code = table().DNGetReferencedAssemblies(nullptr, &list);
                return codeOnly(code, !list);
            }),
        row("DNGetReferencedAssemblies", "ppAssemblyList", {1, ""},
            [=] { return codeOnly(table().DNGetReferencedAssemblies(assembly, nullptr)); }),
        row("DNListClassesInAssembly", "pAsmInfo", {5, ""},
            [] { return codeOnly(table().DNListClassesInAssembly(nullptr, 0)); }),
        row("DNGetClassInfo", "qlAssembly", {1, ""},
            [=] {
                QLClassInfo info{};
                const std::int32_t code = table().DNGetClassInfo(nullptr, type, &info);
                return codeOnly(code, !info.typeName);
            }),
        row("DNGetClassInfo", "pClassInfo", {1, ""},
            [=] { return codeOnly(table().DNGetClassInfo(assembly, type, nullptr)); }),
        row("DNListMethodsInClass", "ppMethodList", {6, ""},
            [=] { return codeOnly(table().DNListMethodsInClass(assembly, type, nullptr, 1)); }),
        row("DNListPropsInClass", "ppPropList", {7, ""},
            [=] { return codeOnly(table().DNListPropsInClass(assembly, type, nullptr)); }),
        row("DNListEventsInClass", "ppEventList", {8, ""},
            [=] { return codeOnly(table().DNListEventsInClass(assembly, type, nullptr)); }),
        row("DNClassInheritsFrom", "retval", {1, ""},
            [=] {
                return codeOnly(
                    table().DNClassInheritsFrom(assembly, type, corlib().get(), u"System.Object", nullptr));
            }),
        row("DNGetIconForType", "phIcon", {1, ""},
            [=] {
                LStrHandle error = nullptr;
                return withText(table().DNGetIconForType(assembly, type, nullptr, &error), error);
            }),
    };
}

std::vector<NullRow> objectRows(const Live& live) {
    // Plain copies, for the same reason as in positions(): the lambdas must capture numbers and
    // not a Live.
    const std::int32_t target = live.target, text = live.text;
    QLAssembly* const assembly = contractFixture().get();
    const char16_t* const type = u"Contract.Target";
    return {
        row("DNGetIUnknownForObject", "ppIUnknown", refused("ppIUnknown"),
            [=] {
                LStrHandle error = nullptr;
                return withText(table().DNGetIUnknownForObject(target, nullptr, &error), error);
            }),
        row("DNGetObjectForIUnknown", "pIUnknown", refused("pUnk"),
            [] {
                std::int32_t id = kSentinel;
                LStrHandle error = nullptr;
                return withText(table().DNGetObjectForIUnknown(nullptr, &id, &error), error, id == kSentinel);
            }),
        row("DNGetTypeInfoForObject", "pTypeInfo", refused("pTypeInfo"),
            [=] {
                LStrHandle error = nullptr;
                return withText(table().DNGetTypeInfoForObject(target, nullptr, &error), error);
            }),
        row("DNConvertToDNType", "pDNData", refused("pDNData"),
            [] {
                I32 i32;
                // A convertible value, so the refusal can only be about the missing output.
                std::int32_t value = 7;
                LStrHandle error = nullptr;
                return withText(table().DNConvertToDNType(&value, i32.td, nullptr, nullptr, nullptr, &error),
                                error);
            }),
        row("DNConvertToQLType", "pDNDataObject: no object to convert", refused("pDNDataObject"),
            [] {
                I32 i32;
                std::int32_t slot = kSentinel;
                LStrHandle error = nullptr;
                // The free flag is set although there is no id to free. The missing object must be
                // reported and the output left alone.
                const std::int32_t code = table().DNConvertToQLType(nullptr, &slot, i32.td, 1, &error);
                return withText(code, error, slot == kSentinel);
            }),
        row("DNConvertToQLType", "pQlData", refused("pQlData"),
            [=] {
                I32 i32;
                std::int32_t id = target;
                LStrHandle error = nullptr;
                const std::int32_t code = table().DNConvertToQLType(&id, nullptr, i32.td, 0, &error);
                // Without the free flag the caller keeps its object: the id must be unchanged and
                // the handle still live.
                return withText(code, error, id == target && isLive(target));
            }),
        row("DNConvertToQLType", "pQlData with the free flag, which gives the id up all the same",
            refused("pQlData"),
            [] {
                I32 i32;
                std::int32_t given = 0;
                {
                    // The domain is entered only to make the handle and left again before the
                    // entry is called.
                    InDefaultDomain scope;
                    given = intHandle(3);
                }
                // The entry clears this copy. `given` keeps the number so that the handle can be
                // looked up afterwards.
                std::int32_t id = given;
                LStrHandle error = nullptr;
                // A statement of its own, because `id` and the handle's state must be read after
                // the call and C++ does not fix the order in which function arguments are
                // evaluated.
                const std::int32_t code = table().DNConvertToQLType(&id, nullptr, i32.td, 1, &error);
                return withText(code, error, id == 0 && !isLive(given));
            }),
        row("DNIsDownCastOK", "isOK", refused("isOK"),
            [=] {
                LStrHandle error = nullptr;
                return withText(table().DNIsDownCastOK(target, assembly, type, nullptr, &error), error);
            }),
        row("DNInvokeProperty", "pParam", refused("pParam"),
            [=] {
                LStrHandle error = nullptr;
                return withText(table().DNInvokeProperty(kInstance, assembly, type, target, u"Text", nullptr,
                                                         corlib().get(), u"System.String", 1, &error),
                                error);
            }),
        row("DNGetSetField", "pParam", refused("pParam"),
            [=] {
                LStrHandle error = nullptr;
                return withText(
                    table().DNGetSetField(kInstance, assembly, type, target, u"Name", nullptr, 1, &error),
                    error);
            }),
        row("DNInvokeMethod", "paramTypeAssemblies", refused("paramTypeAssemblies"),
            [=] {
                const char16_t* names[] = {u"System.String"};
                // The return slot is preset to kSentinel, which must still be there after the
                // refusal.
                std::int32_t flags[] = {0}, ids[] = {kSentinel};
                LStrHandle error = nullptr;
                const std::int32_t code = table().DNInvokeMethod(
                    kInstance, assembly, type, target, u"Describe", 1, nullptr, names, flags, ids, &error);
                return withText(code, error, ids[0] == kSentinel);
            }),
        row("DNInvokeMethod", "paramDataArray", refused("paramDataArray"),
            [=] {
                QLAssembly* assemblies[] = {corlib().get()};
                const char16_t* names[] = {u"System.String"};
                std::int32_t flags[] = {0};
                LStrHandle error = nullptr;
                return withText(table().DNInvokeMethod(kInstance, assembly, type, target, u"Describe", 1,
                                                       assemblies, names, flags, nullptr, &error),
                                error);
            }),
        row("DNCreateInstanceInDomain", "paramFlagArray", refused("paramFlagArray"),
            [=] {
                // The argument is a live text that the test goes on using, so the refused call
                // must neither change nor release its id.
                std::int32_t ids[] = {text}, instance = 0;
                LStrHandle error = nullptr;
                const std::int32_t code =
                    table().DNCreateInstanceInDomain(0, assembly, type, 1, nullptr, ids, &instance, &error);
                return withText(code, error, instance == 0 && ids[0] == text);
            }),
    };
}

// Nulls that mean something: answered 0.
std::vector<NullRow> meaningfulRows() {
    // Two rows ask for an effect: the null value becomes id 0, and the object is created without a
    // handle. The others free nothing and must do so quietly. DNFreeNamespaceArray is passed a
    // count of 3 along with its null, so the count alone must not start a walk over the array.
    return {
        row("DNConvertToDNType", "pQlData: the null value", {0, ""},
            [] {
                I32 i32;
                // Here an untouched output would be the failure: the preset value has to be
                // replaced by 0, and that is what `kept` reports.
                std::int32_t id = kSentinel;
                LStrHandle error = nullptr;
                const std::int32_t code =
                    table().DNConvertToDNType(nullptr, i32.td, nullptr, nullptr, &id, &error);
                return withText(code, error, id == 0);
            }),
        row("DNCreateInstanceInDomain", "pInstance: no handle wanted", {0, ""},
            [] {
                // No slot is passed for the new object, so a handle made for it could not be
                // returned to anyone. The round's leak check would show it.
                std::vector<std::int32_t> none;
                return Outcome{
                    createInstance(u"Contract.Target", none, none, nullptr, contractFixture()), true, {}};
            }),
        row("DNFreeAssembly", "pAssembly", {0, ""}, [] { return codeOnly(table().DNFreeAssembly(nullptr)); }),
        row("DNFreeAssemblyList", "ppAssemblyList", {0, ""},
            [] { return codeOnly(table().DNFreeAssemblyList(nullptr)); }),
        row("DNFreeAssemblyInfoForDisplayList", "ppAssemList", {0, ""},
            [] { return codeOnly(table().DNFreeAssemblyInfoForDisplayList(nullptr)); }),
        row("DNFreeNamespaceArray", "ppNameSpaceArray", {0, ""},
            [] { return codeOnly(table().DNFreeNamespaceArray(nullptr, 3)); }),
        row("DNFreeQLClassInfo", "pClassInfo", {0, ""},
            [] { return codeOnly(table().DNFreeQLClassInfo(nullptr)); }),
        row("DNFreeQLMethList", "pMethodList", {0, ""},
            [] { return codeOnly(table().DNFreeQLMethList(nullptr)); }),
        row("DNFreeQLPropList", "pPropList", {0, ""},
            [] { return codeOnly(table().DNFreeQLPropList(nullptr)); }),
        row("DNFreeQLEventList", "pEventList", {0, ""},
            [] { return codeOnly(table().DNFreeQLEventList(nullptr)); }),
        row("DNFreeQLTypeInfo", "pTypeInfo", {0, ""},
            [] { return codeOnly(table().DNFreeQLTypeInfo(nullptr)); }),
    };
}

TEST(NullContract, EveryEntryAnswersANullPointerWithAnErrorUnlessTheNullMeansSomething) {
    // Must outlive the rows, since their lambdas hold its ids as plain numbers that would
    // otherwise name closed handles.
    Live live;
    std::vector<NullRow> rows = browsingRows();
    for (const std::vector<NullRow>& more : {objectRows(live), meaningfulRows()})
        rows.insert(rows.end(), more.begin(), more.end());
    for (const NullRow& r : rows) {
        SCOPED_TRACE(r.name);
        // A new check per row, started after the shared objects exist, so a leak is reported under
        // the name of the row that caused it.
        HandleLeakCheck leaks;
        const Outcome out = r.call();
        EXPECT_EQ(out.reply.code, r.expected.code) << out.reply.text;
        // Codes and texts are compared in full, so an error that names the wrong parameter fails
        // the row even when its code is right.
        EXPECT_EQ(out.reply.text, r.expected.text);
        EXPECT_TRUE(out.kept) << "an output was written, or an id lost or kept, that should not have been";
        leaks.expectNoLeaks();
        expectNextCallWorks();
    }
}

} // namespace
