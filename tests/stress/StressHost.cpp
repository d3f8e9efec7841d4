/*
 * Starts the application domains of a stress run and makes entry calls through one domain's table.
 * An entry call runs under a Counted guard, and where the entry gives an error string, its code
 * and string are joined into a Reply. Values cross as integer ids: intId and textId turn a host
 * value into an id, the calls on Stress.Counter work on ids, and takeInt and takeText turn an id
 * back into a value and release it. Slot supplies the memory a string conversion reads or fills.
 * The domain list and the two assemblies are static and shared by all callers.
 */
#include "StressHost.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qltest::stress {
namespace {

const char16_t* const kCounter = u"Stress.Counter";

} // namespace

// Grows the list on demand and does not shrink it, so a caller can get more domains than it asked
// for: after domains(4), domains(2) still returns four.
const std::vector<Domain>& domains(std::size_t count) {
    static std::mutex lock;
    static std::vector<Domain> all;
    // Holds the tables by pointer, so the addresses in Domain::table stay valid when this vector
    // grows.
    static std::vector<std::unique_ptr<QLAppDomainSetup>> tables;
    std::lock_guard hold(lock);
    if (all.empty()) {
        all.push_back({1, &defaultTable()});
        QLRTAttachDomain(1, &defaultTable());
    }
    while (all.size() < count) {
        const auto number = static_cast<std::int32_t>(all.size() + 1);
        const std::u16string name = u"stress-" + u16(std::to_string(number));
        QLServer* server = QLCreateServer(name.c_str(), nullptr);
        auto setup = std::make_unique<QLAppDomainSetup>();
        LStrHandle error = nullptr;
        // A domain joins the list only after its server has started. When this throws, the size is
        // unchanged and the next call tries the same number again.
        if (!server || QLInitializeServer(server, number, setup.get(), &error) != 0)
            throw std::runtime_error("domain " + std::to_string(number) + " did not start: " + textOf(error));
        QLRTAttachDomain(number, setup.get());
        all.push_back({number, setup.get()});
        tables.push_back(std::move(setup));
    }
    return all;
}

// The whole text must be a number above zero: "250" gives 250, while "12x", "0" and "-3" give the
// fallback. strtoll leaves end at the first character it could not use, so anything but the
// terminator there means trailing text.
std::int64_t countFromEnvironment(const char* name, std::int64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return *end == '\0' && value > 0 ? value : fallback;
}

HostAssembly& stressFixture() {
    static HostAssembly assembly(u"StressFixture", u16(fixturePath("StressFixture.dll")));
    return assembly;
}

HostAssembly& mscorlib() {
    static HostAssembly assembly(u"mscorlib");
    return assembly;
}

Slot::Slot(IqlTypeDescriptor* td) : m_td(td) {
    td->lpVtbl->GetDataSize(td, &m_size);
    // Rounds up with room to spare: with 16-byte elements, size 4 gives one element, size 16 gives
    // two, and size 0 still gives one.
    m_bytes.resize((static_cast<std::size_t>(m_size) + sizeof(std::max_align_t)) / sizeof(std::max_align_t));
    std::memset(m_bytes.data(), 0, m_bytes.size() * sizeof(std::max_align_t));
}

// Disposes the data up to m_size, without the rounding behind it. This runs even when nothing was
// stored, so the bytes must start out zeroed. m_td is borrowed: declare the Descriptor before the
// Slot so that it outlives it.
Slot::~Slot() {
    m_td->lpVtbl->DisposeData(m_td, bytes(), bytes() + m_size);
}

// Lays out a four-byte count and then the bytes, with no terminator: "abc" takes 7 bytes and has
// cnt 3. Returns null when no handle could be made.
LStrHandle newHostString(const std::string& bytes) {
    auto handle = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<std::uint32_t>(bytes.size() + 4)));
    if (!handle) return nullptr;
    (*handle)->cnt = static_cast<std::int32_t>(bytes.size());
    std::memcpy((*handle)->str, bytes.data(), bytes.size());
    return handle;
}

// The count goes up first, so calls() already includes the call being made. After injectAt(5,
// fault) with calls() at 4, the next entry call arms the fault. The initial m_faultAt of -1
// matches no call.
Caller::Counted::Counted(Caller& caller) {
    if (++caller.m_calls != caller.m_faultAt) return;
    m_armed = &caller.m_fault;
    m_armed->arm();
}

Caller::Counted::~Counted() {
    if (m_armed) m_armed->disarm();
}

Reply Caller::toDotNet(void* slot, IqlTypeDescriptor* td, std::int32_t& id, const char16_t* type) {
    const Counted counted(*this);
    LStrHandle error = nullptr;
    const std::int32_t code =
        m_domain.table->DNConvertToDNType(slot, td, mscorlib().get(), type, &id, &error);
    return replyOf(code, error);
}

Reply Caller::toHost(std::int32_t& id, void* slot, IqlTypeDescriptor* td, bool freeHandle) {
    const Counted counted(*this);
    LStrHandle error = nullptr;
    const std::int32_t code = m_domain.table->DNConvertToQLType(&id, slot, td, freeHandle ? 1 : 0, &error);
    return replyOf(code, error);
}

// Splits args into the parallel arrays the entry takes, index 0 of each being the return slot.
Reply Caller::invoke(std::int32_t target, const char16_t* method, std::vector<Arg>& args) {
    const Counted counted(*this);
    std::vector<QLAssembly*> assemblies;
    std::vector<const char16_t*> types;
    std::vector<std::int32_t> flags, ids;
    for (const Arg& a : args) {
        assemblies.push_back(a.assembly ? a.assembly->get() : nullptr);
        types.push_back(a.type);
        flags.push_back(a.flags);
        ids.push_back(a.id);
    }
    LStrHandle error = nullptr;
    const std::int32_t code =
        m_domain.table->DNInvokeMethod(target == 0 ? kStatic : kInstance, stressFixture().get(), kCounter,
                                       target, method, static_cast<std::int32_t>(args.size()),
                                       assemblies.data(), types.data(), flags.data(), ids.data(), &error);
    Reply reply = replyOf(code, error);
    // The ids are copied back after a failure too, which lets Workload::raiseThrows see whether
    // the entry wrote to the array.
    for (std::size_t i = 0; i < args.size(); ++i)
        args[i].id = ids[i];
    return reply;
}

// Here ids holds constructor arguments only, without the return slot that invoke expects.
Reply Caller::create(std::vector<std::int32_t>& ids, std::int32_t& instance) {
    const Counted counted(*this);
    std::vector<std::int32_t> flags(ids.size(), 0);
    LStrHandle error = nullptr;
    const std::int32_t code = m_domain.table->DNCreateInstanceInDomain(
        0, stressFixture().get(), kCounter, static_cast<std::int32_t>(ids.size()), flags.data(), ids.data(),
        &instance, &error);
    return replyOf(code, error);
}

// value carries the id of a converted object, not the number itself. After a get, the caller has
// to release that id, for example through takeInt.
Reply Caller::property(std::int32_t target, const char16_t* name, std::int32_t& value, bool get) {
    const Counted counted(*this);
    LStrHandle error = nullptr;
    const std::int32_t code =
        m_domain.table->DNInvokeProperty(kInstance, stressFixture().get(), kCounter, target, name, &value,
                                         mscorlib().get(), u"System.Int32", get ? 1 : 0, &error);
    return replyOf(code, error);
}

// No field type is passed, so the same call serves the Int32 Value and the String Label.
Reply Caller::field(std::int32_t target, const char16_t* name, std::int32_t& value, bool get) {
    const Counted counted(*this);
    LStrHandle error = nullptr;
    const std::int32_t code = m_domain.table->DNGetSetField(kInstance, stressFixture().get(), kCounter,
                                                            target, name, &value, get ? 1 : 0, &error);
    return replyOf(code, error);
}

std::string Caller::typeName(std::int32_t id) {
    QLTypeInfo info{};
    LStrHandle error = nullptr;
    std::int32_t code = 0;
    {
        // The block ends this guard before the next one begins: query and freeing count as two
        // calls, and a fault meant for the first is disarmed before the second.
        const Counted counted(*this);
        code = m_domain.table->DNGetTypeInfoForObject(id, &info, &error);
    }
    if (code != 0) return describe(replyOf(code, error));
    std::string name = info.typeName ? u8(info.typeName) : "(none)";
    const Counted counted(*this);
    // The entry must answer 0 and also clear typeName; otherwise the suffix makes the caller's
    // comparison with the plain name fail.
    if (m_domain.table->DNFreeQLTypeInfo(&info) != 0 || info.typeName) name += " (not freed)";
    return name;
}

Reply Caller::isDownCastOK(std::int32_t id, HostAssembly& assembly, const char16_t* type, std::int32_t& ok) {
    const Counted counted(*this);
    LStrHandle error = nullptr;
    const std::int32_t code = m_domain.table->DNIsDownCastOK(id, assembly.get(), type, &ok, &error);
    return replyOf(code, error);
}

std::int32_t Caller::close(std::int32_t id) {
    const Counted counted(*this);
    return m_domain.table->DNCloseInstance(id, 0);
}

// The 7 is the event type Workload::onEvent checks on delivery, so the two must change together.
Reply Caller::registerEvent(bool reg, std::int32_t object, void* vi, void* cookie, std::uint32_t flags) {
    const Counted counted(*this);
    LStrHandle error = nullptr;
    const std::int32_t code =
        m_domain.table->DNRegisterEvent(reg ? 1 : 0, stressFixture().get(), kCounter, object, 7, flags,
                                        u"Pulsed", vi, cookie, nullptr, &error);
    return replyOf(code, error);
}

std::int32_t Caller::intId(std::int32_t value) {
    Descriptor td = Descriptor::of(QL_TYPE_I32);
    std::int32_t id = 0;
    return toDotNet(&value, td, id).code == 0 ? id : 0;
}

std::int32_t Caller::textId(const std::string& utf8) {
    Descriptor td = Descriptor::of(QL_TYPE_STRING);
    Slot slot(td);
    slot.put(newHostString(utf8));
    std::int32_t id = 0;
    return toDotNet(slot.get(), td, id).code == 0 ? id : 0;
}

// The entry releases the id in the same call, so the caller must not close it again after a
// success.
std::optional<std::int32_t> Caller::takeInt(std::int32_t id) {
    Descriptor td = Descriptor::of(QL_TYPE_I32);
    std::int32_t value = 0;
    if (toHost(id, &value, td, true).code != 0) return std::nullopt;
    return value;
}

std::optional<std::string> Caller::takeText(std::int32_t id) {
    Descriptor td = Descriptor::of(QL_TYPE_STRING);
    Slot slot(td);
    if (toHost(id, slot.get(), td, true).code != 0) return std::nullopt;
    // The text is read out before the Slot's destructor disposes the string.
    return textOf(slot.at<LStrHandle>());
}

std::string describe(const Reply& reply) {
    return reply.code == 0 ? "ok" : "error " + std::to_string(reply.code) + ": " + reply.text;
}

} // namespace qltest::stress
