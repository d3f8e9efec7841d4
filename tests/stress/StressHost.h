#pragma once
// What the stress suites share: several application domains with their entry tables, and a host caller
// bound to one domain that makes every kind of entry call through that domain's table, counts the calls and
// reads every answer back through the entries alone (as a host does, so it works in any domain).
#include "HostAssembly.h"
#include "LibraryFixture.h"

#include "qlrt.h"
#include "quorlan110.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qltest::stress {

// One application domain: the number the host gave it and its initialised entry table.
struct Domain {
    std::int32_t number;
    const QLAppDomainSetup* table;
};

// The default domain (number 1) and `count - 1` more (numbers 2, 3, ...), made on first use and attached to
// the reference host, so that cookies given back close the handles behind them.
const std::vector<Domain>& domains(std::size_t count);

// An environment variable as a count, `fallback` when unset or not a positive number.
std::int64_t countFromEnvironment(const char* name, std::int64_t fallback);

HostAssembly& stressFixture(); // StressFixture.dll
HostAssembly& mscorlib();

// One reference-host descriptor, released at the end of the scope.
class Descriptor {
  public:
    explicit Descriptor(IqlTypeDescriptor* td) : m_td(td) {}
    static Descriptor of(std::int32_t code) { return Descriptor(QLRTTypeNew(code, QLRT_ALIGN_NATURAL)); }
    Descriptor(Descriptor&& other) noexcept : m_td(other.m_td) { other.m_td = nullptr; }
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_td) QLRTTypeRelease(m_td);
    }
    IqlTypeDescriptor* get() const { return m_td; }
    operator IqlTypeDescriptor*() const { return m_td; }

  private:
    IqlTypeDescriptor* m_td;
};

// A zeroed data slot of a descriptor's size whose host data the descriptor disposes at the end of the scope.
class Slot {
  public:
    explicit Slot(IqlTypeDescriptor* td);
    Slot(const Slot&) = delete;
    ~Slot();
    void* get() { return m_bytes.data(); }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(m_bytes.data()); }
    template <typename T> T at(std::size_t offset = 0) const {
        T value;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(m_bytes.data()) + offset, sizeof value);
        return value;
    }
    template <typename T> void put(T value, std::size_t offset = 0) {
        std::memcpy(bytes() + offset, &value, sizeof value);
    }

  private:
    IqlTypeDescriptor* m_td;
    std::vector<std::max_align_t> m_bytes;
    std::int32_t m_size = 0;
};

// A new host string handle holding the bytes.
LStrHandle newHostString(const std::string& bytes);

// One argument of a method call; entry 0 of a call's list is the return slot.
struct Arg {
    HostAssembly* assembly;
    const char16_t* type;
    std::int32_t id = 0;
    std::int32_t flags = 0;
};
enum : std::int32_t { kInstance = 0, kStatic = 1 };

// A fault made to happen inside one entry call: armed just before the call, disarmed right after it.
struct Fault {
    const char* name;
    void (*arm)();
    void (*disarm)();
};

// Entry calls of one domain, made on the calling thread. Every entry call adds one to calls().
class Caller {
  public:
    explicit Caller(const Domain& domain) : m_domain(domain) {}
    const Domain& domain() const { return m_domain; }
    std::int64_t calls() const { return m_calls; }
    // Makes `fault` happen inside the entry call that makes calls() reach `call`.
    void injectAt(std::int64_t call, const Fault& fault) {
        m_faultAt = call;
        m_fault = fault;
    }

    // ---- The entries, one call each ----
    Reply toDotNet(void* slot, IqlTypeDescriptor* td, std::int32_t& id, const char16_t* type = nullptr);
    Reply toHost(std::int32_t& id, void* slot, IqlTypeDescriptor* td, bool freeHandle);
    // Stress.Counter's method (static for target 0); `args` begins with the return slot, ids in and out.
    Reply invoke(std::int32_t target, const char16_t* method, std::vector<Arg>& args);
    Reply create(std::vector<std::int32_t>& ids, std::int32_t& instance);
    Reply property(std::int32_t target, const char16_t* name, std::int32_t& value, bool get);
    Reply field(std::int32_t target, const char16_t* name, std::int32_t& value, bool get);
    // The type's full name (the record is freed again), or "error CODE: TEXT".
    std::string typeName(std::int32_t id);
    Reply isDownCastOK(std::int32_t id, HostAssembly& assembly, const char16_t* type, std::int32_t& ok);
    std::int32_t close(std::int32_t id);
    Reply registerEvent(bool reg, std::int32_t object, void* vi, void* cookie, std::uint32_t flags);

    // ---- Values through the conversion entries ----
    // A new id for an Int32 or a String; 0 when the entry failed.
    std::int32_t intId(std::int32_t value);
    std::int32_t textId(const std::string& utf8);
    // The Int32 or String behind id, its handle released by the free flag; nullopt when the entry failed.
    std::optional<std::int32_t> takeInt(std::int32_t id);
    std::optional<std::string> takeText(std::int32_t id);

  private:
    // Counts one entry call and holds its fault, when one is due, for the call's length.
    class Counted {
      public:
        explicit Counted(Caller& caller);
        ~Counted();
        Counted(const Counted&) = delete;

      private:
        const Fault* m_armed = nullptr;
    };

    Domain m_domain;
    std::int64_t m_calls = 0;
    std::int64_t m_faultAt = -1;
    Fault m_fault{};
};

// The "error CODE: TEXT" form of a failed reply, "ok" for success.
std::string describe(const Reply& reply);

} // namespace qltest::stress
