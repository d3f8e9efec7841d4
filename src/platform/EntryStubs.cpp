/*
 * Gives each bound object its own copy of the assembled stub template. The constructor maps fresh
 * pages, copies the template in, fills the data words behind the stubs and then turns the mapping
 * from writable to executable. code() hands out addresses inside that mapping, so a move keeps
 * them valid under the new owner and leaves the source empty.
 */
#include "EntryStubs.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
extern const char ql_entry_template_begin[];
extern const char ql_entry_template_data[];
extern const char ql_entry_template_end[];
void ql_entry_call_registers();
void ql_entry_call_stack0();
void ql_entry_call_stack1();
void ql_entry_call_stack2();
void ql_entry_call_stack3();
void ql_entry_call_stack4();
void ql_entry_call_stack5();
}

namespace ql {
namespace {

// The data words as the stubs read them.
struct StubData {
    void* bound;
    struct {
        void* function;
        void* shape;
    } slots[EntryStubs::kMaxSlots];
};
// The assembler finds these words through the layout macros, so a reordered or padded field has to
// stop the build.
static_assert(offsetof(StubData, bound) == QL_ENTRY_STUB_DATA_BOUND);
static_assert(offsetof(StubData, slots) == QL_ENTRY_STUB_DATA_SLOTS);
static_assert(sizeof(StubData::slots[0]) == QL_ENTRY_STUB_DATA_SLOT_SIZE);

constexpr std::size_t kStubSize = QL_ENTRY_STUB_SIZE;

// The six argument registers hold the bound object and five host arguments; each further one is a stack word.
void* shapeFor(std::size_t hostArguments) {
    // Indexed by the words the host itself puts on the stack. With 7 host arguments, six come in
    // registers and one on the stack, so index 1 is taken; eleven, the cap slotOf asserts, gives
    // index 5, the last. Counts above eleven must not get here.
    static void (*const kWithStack[])() = {ql_entry_call_stack0, ql_entry_call_stack1, ql_entry_call_stack2,
                                           ql_entry_call_stack3, ql_entry_call_stack4, ql_entry_call_stack5};
    if (hostArguments <= 5) return reinterpret_cast<void*>(&ql_entry_call_registers);
    return reinterpret_cast<void*>(kWithStack[hostArguments - 6]);
}

} // namespace

EntryStubs::EntryStubs(void* bound, std::span<const Slot> slots) {
    if (slots.size() > kMaxSlots) throw std::length_error("more entry slots than a stub table has");
    const std::size_t templateSize =
        static_cast<std::size_t>(ql_entry_template_end - ql_entry_template_begin);
    const std::size_t dataOffset = static_cast<std::size_t>(ql_entry_template_data - ql_entry_template_begin);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages, the unit mprotect works in: with 4096-byte pages, 5000 bytes
    // become 8192.
    const std::size_t size = (templateSize + page - 1) / page * page;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    m_page = mapped;
    m_pageSize = size;
    auto* bytes = static_cast<char*>(mapped);
    std::memcpy(bytes, ql_entry_template_begin, templateSize);
    // Zero-filled, so slots beyond those given hold null words.
    StubData data{};
    data.bound = bound;
    for (std::size_t i = 0; i < slots.size(); ++i)
        data.slots[i] = {slots[i].function, shapeFor(slots[i].hostArguments)};
    std::memcpy(bytes + dataOffset, &data, sizeof data);
    // Written once, then never writable again while it can run.
    if (mprotect(mapped, size, PROT_READ | PROT_EXEC) != 0) {
        // A constructor that throws gets no destructor call, so the mapping is given back here.
        release();
        throw std::bad_alloc();
    }
    __builtin___clear_cache(bytes, bytes + templateSize);
    m_slots = slots.size();
}

EntryStubs::~EntryStubs() {
    release();
}

EntryStubs::EntryStubs(EntryStubs&& other) noexcept
    : m_page(std::exchange(other.m_page, nullptr)), m_pageSize(std::exchange(other.m_pageSize, 0)),
      m_slots(std::exchange(other.m_slots, 0)) {}

EntryStubs& EntryStubs::operator=(EntryStubs&& other) noexcept {
    if (this != &other) {
        // Without the self check above, this would unmap the very page about to be taken over.
        release();
        m_page = std::exchange(other.m_page, nullptr);
        m_pageSize = std::exchange(other.m_pageSize, 0);
        m_slots = std::exchange(other.m_slots, 0);
    }
    return *this;
}

void* EntryStubs::code(std::size_t slot) const {
    if (!m_page || slot >= m_slots) return nullptr;
    // With 32-byte stubs, slot 3 starts at byte 96.
    return static_cast<char*>(m_page) + slot * kStubSize;
}

// Leaves the object empty, so calling it again does nothing.
void EntryStubs::release() noexcept {
    if (m_page) munmap(m_page, m_pageSize);
    m_page = nullptr;
    m_pageSize = 0;
    m_slots = 0;
}

} // namespace ql
