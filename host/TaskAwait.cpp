#include "TaskAwait.h"

#include "HostRuntime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qlrt {
namespace {

// The library only reads the names a record points to.
QLAssembly assemblyNamed(const char16_t* name) {
    return QLAssembly{const_cast<char16_t*>(name), nullptr};
}
constexpr const char16_t* kCompanion = u"Orvanta.Quorlan110";
constexpr const char16_t* kCorlib = u"mscorlib";
constexpr const char16_t* kWatchType = u"Orvanta.Quorlan110.TaskWatch";
constexpr const char16_t* kArgsType = u"Orvanta.Quorlan110.TaskCompletedEventArgs";
constexpr int32_t kStatic = 1, kInstance = 0;

std::string takeText(LStrHandle& handle) {
    if (handle == nullptr) return {};
    std::string text(reinterpret_cast<const char*>((*handle)->str), static_cast<std::size_t>((*handle)->cnt));
    DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    handle = nullptr;
    return text;
}

TaskOutcome failure(int32_t code, std::string text) {
    return TaskOutcome{code, 0, 0, std::move(text)};
}

// An entry's failure, with the text it wrote.
TaskOutcome entryFailure(int32_t code, LStrHandle& error) {
    return failure(code, takeText(error));
}

struct TdRelease {
    void operator()(IqlTypeDescriptor* td) const { QLRTTypeRelease(td); }
};
using TdOwner = std::unique_ptr<IqlTypeDescriptor, TdRelease>;

// A property of the event's arguments as a new id.
int32_t readProperty(const QLAppDomainSetup& table, int32_t argsId, const char16_t* name,
                     const char16_t* type, int32_t& id, LStrHandle& error) {
    QLAssembly companion = assemblyNamed(kCompanion), corlib = assemblyNamed(kCorlib);
    return table.DNInvokeProperty(kInstance, &companion, kArgsType, argsId, name, &id, &corlib, type, 1,
                                  &error);
}

// The host data of the object behind id, which the conversion releases.
int32_t convertAndClose(const QLAppDomainSetup& table, int32_t id, int32_t typeCode, void* data,
                        LStrHandle& error) {
    TdOwner td(QLRTTypeNew(typeCode, QLRT_ALIGN_NATURAL));
    if (!td) {
        table.DNCloseInstance(id, 0);
        return QLRT_ERR_MEMORY;
    }
    return table.DNConvertToQLType(&id, data, td.get(), 1, &error);
}

// How the task ended, from its TaskCompletedEventArgs (borrowed: its cookie's).
TaskOutcome readOutcome(const QLAppDomainSetup& table, int32_t argsId) {
    LStrHandle error = nullptr;
    int32_t id = 0, status = 0;
    if (int32_t code =
            readProperty(table, argsId, u"Status", u"System.Threading.Tasks.TaskStatus", id, error))
        return entryFailure(code, error);
    if (int32_t code = convertAndClose(table, id, QL_TYPE_I32, &status, error))
        return entryFailure(code, error);
    if (status == QLRT_TASK_RAN_TO_COMPLETION) {
        int32_t result = 0;
        if (int32_t code = readProperty(table, argsId, u"Result", u"System.Object", result, error))
            return entryFailure(code, error);
        return TaskOutcome{0, status, result, {}};
    }
    LStrHandle text = nullptr;
    if (int32_t code = readProperty(table, argsId, u"ErrorText", u"System.String", id, error))
        return entryFailure(code, error);
    if (int32_t code = convertAndClose(table, id, QL_TYPE_STRING, &text, error))
        return entryFailure(code, error);
    return TaskOutcome{QL_ERR_DOTNET_EXCEPTION, status, 0, takeText(text)};
}

TaskOutcome outcomeOf(const QLAppDomainSetup& table, const QLRTEvent& event) {
    // EventHandler<TaskCompletedEventArgs>: (sender, e), no return slot.
    const QLRTEventParam* e = event.numParams == 2 ? &event.params[1] : nullptr;
    int32_t argsId = 0;
    uint32_t cookie = 0;
    if (e && e->hasContent && e->content.typeCode == QL_TYPE_REFNUM && e->content.dataSize >= sizeof cookie) {
        std::memcpy(&cookie, e->content.data, sizeof cookie);
        DNGetClassInstanceFromCookie(nullptr, cookie, nullptr, &argsId);
    }
    if (argsId == 0)
        return failure(QL_ERR_CANNOT_CONVERT,
                       "The Completed event of the task's watch came without its arguments.");
    return readOutcome(table, argsId);
}

// What a wait and its event handler share.
class Waiter {
  public:
    explicit Waiter(const QLAppDomainSetup& table) : m_table(table) {}
    const QLAppDomainSetup& table() const { return m_table; }

    // The handler's outcome wakes the wait; once the wait has given up, a result it carries is closed.
    void finish(TaskOutcome found) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_done && !m_abandoned) {
                m_outcome = std::move(found);
                m_done = true;
                m_ended.notify_all();
                return;
            }
        }
        if (found.resultId != 0) m_table.DNCloseInstance(found.resultId, 0);
    }

    // The outcome, or the timeout's, after which the waiter is abandoned.
    TaskOutcome await(int32_t timeoutMs) {
        std::unique_lock lock(m_mutex);
        auto done = [this] { return m_done; };
        if (timeoutMs < 0)
            m_ended.wait(lock, done);
        else
            m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        if (m_done) return std::move(m_outcome);
        m_abandoned = true;
        return failure(QLRT_ERR_TIMEOUT, "The task did not end within " + std::to_string(timeoutMs) + " ms.");
    }

  private:
    const QLAppDomainSetup& m_table;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    bool m_abandoned = false;
    TaskOutcome m_outcome;
};

// The waiters of the awaits under way, by their registrations' VI references: a delivery that comes after
// its await ended finds none.
class Waiters {
  public:
    void add(void* vi, std::shared_ptr<Waiter> waiter) {
        std::lock_guard lock(m_mutex);
        m_waiters.emplace(vi, std::move(waiter));
    }
    std::shared_ptr<Waiter> find(void* vi) const {
        std::lock_guard lock(m_mutex);
        auto it = m_waiters.find(vi);
        return it == m_waiters.end() ? nullptr : it->second;
    }
    void remove(void* vi) {
        std::lock_guard lock(m_mutex);
        m_waiters.erase(vi);
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<void*, std::shared_ptr<Waiter>> m_waiters;
};

// Never destroyed: a late event may arrive while the process runs its static destructors.
Waiters& waiters() {
    static Waiters* g_waiters = new Waiters;
    return *g_waiters;
}

// A VI reference of its own for every await, in a range that a host's own references are not expected in,
// and never the same twice while the counter lasts: a late event never reaches a newer await.
void* nextViReference() {
    constexpr int kBits = static_cast<int>(sizeof(std::uintptr_t) * 8);
    constexpr std::uintptr_t kTag = std::uintptr_t{0x7A5C} << (kBits - 16);
    constexpr std::uintptr_t kCount = (std::uintptr_t{1} << (kBits - 16)) - 1;
    static std::atomic<std::uintptr_t> g_next{0};
    return reinterpret_cast<void*>(kTag | ((g_next.fetch_add(1, std::memory_order_relaxed) + 1) & kCount));
}

// The watch object: disposed (off its task, without subscribers) unless the task has ended, and closed.
class WatchObject {
  public:
    WatchObject(const QLAppDomainSetup& table, int32_t id) : m_table(table), m_id(id) {}
    ~WatchObject() {
        if (!m_ended) dispose();
        m_table.DNCloseInstance(m_id, 0);
    }
    WatchObject(const WatchObject&) = delete;
    WatchObject& operator=(const WatchObject&) = delete;

    int32_t id() const { return m_id; }
    void ended() { m_ended = true; }

  private:
    void dispose() {
        QLAssembly companion = assemblyNamed(kCompanion), corlib = assemblyNamed(kCorlib);
        QLAssembly* assemblies[] = {&corlib};
        const char16_t* types[] = {u"System.Void"};
        int32_t flags[] = {0}, data[] = {0};
        LStrHandle error = nullptr;
        m_table.DNInvokeMethod(kInstance, &companion, kWatchType, m_id, u"Dispose", 1, assemblies, types,
                               flags, data, &error);
        takeText(error);
    }

    const QLAppDomainSetup& m_table;
    int32_t m_id;
    bool m_ended = false;
};

// The await's registration for the watch's Completed event, with this host and with the library; undone
// on every way out.
class Subscription {
  public:
    Subscription(const QLAppDomainSetup& table, int32_t watchId, std::shared_ptr<Waiter> waiter)
        : m_table(table), m_watchId(watchId), m_vi(nextViReference()) {
        waiters().add(m_vi, std::move(waiter));
        m_inHost = QLRTRegisterEventVI(m_vi, 0, &TaskAwait::onCompleted, nullptr) == 0;
        if (!m_inHost) {
            m_failure = failure(QLRT_ERR_MEMORY, "This host could not register for the task's event.");
            return;
        }
        LStrHandle error = nullptr;
        m_inLibrary = true; // a failed registration may leave its key behind: it is undone all the same
        if (int32_t code = reg(1, error)) m_failure = entryFailure(code, error);
    }
    ~Subscription() {
        if (m_inLibrary) {
            LStrHandle error = nullptr;
            reg(0, error);
            takeText(error);
        }
        if (m_inHost) QLRTUnregisterEventVI(m_vi);
        waiters().remove(m_vi);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // The registration's failure; code 0 when it is in place.
    const TaskOutcome& failed() const { return m_failure; }

  private:
    int32_t reg(int32_t on, LStrHandle& error) {
        QLAssembly companion = assemblyNamed(kCompanion);
        return m_table.DNRegisterEvent(on, &companion, kWatchType, m_watchId, 0, 0, u"Completed", m_vi, m_vi,
                                       nullptr, &error);
    }

    const QLAppDomainSetup& m_table;
    int32_t m_watchId;
    void* m_vi;
    bool m_inHost = false;
    bool m_inLibrary = false;
    TaskOutcome m_failure;
};

// TaskWatch.Watch(task): the watch's new id, or the library's failure.
int32_t callWatch(const QLAppDomainSetup& table, int32_t taskId, int32_t& watchId, LStrHandle& error) {
    QLAssembly companion = assemblyNamed(kCompanion), corlib = assemblyNamed(kCorlib);
    QLAssembly* assemblies[] = {&companion, &corlib};
    const char16_t* types[] = {kWatchType, u"System.Threading.Tasks.Task"};
    int32_t flags[] = {0, QL_PARAM_IN}, data[] = {0, taskId};
    int32_t code = table.DNInvokeMethod(kStatic, &companion, kWatchType, 0, u"Watch", 2, assemblies, types,
                                        flags, data, &error);
    watchId = data[0];
    return code;
}

} // namespace

TaskOutcome TaskAwait::wait(int32_t timeoutMs) {
    LStrHandle error = nullptr;
    int32_t watchId = 0;
    if (int32_t code = callWatch(m_table, m_taskId, watchId, error)) return entryFailure(code, error);
    WatchObject watch(m_table, watchId);
    auto waiter = std::make_shared<Waiter>(m_table);
    Subscription subscription(m_table, watch.id(), waiter);
    if (subscription.failed().code != 0) return subscription.failed();
    TaskOutcome outcome = waiter->await(timeoutMs);
    if (outcome.status != 0) watch.ended();
    return outcome;
}

int32_t TaskAwait::onCompleted(QLRTEvent* event, void*) {
    try {
        std::shared_ptr<Waiter> waiter = event ? waiters().find(event->viReference) : nullptr;
        if (waiter) waiter->finish(outcomeOf(waiter->table(), *event));
    } catch (...) {
        // Out of memory while reading the outcome: the wait runs into its timeout.
    }
    return 0;
}

} // namespace qlrt

namespace {

// Writes text into *out as the entry points write their error texts: into the handle there, or a new one.
void writeText(const std::string& text, LStrHandle* out) {
    if (out == nullptr) return;
    const auto size = static_cast<uint32_t>(sizeof(int32_t) + text.size());
    if (*out == nullptr || DSSetHandleSize(reinterpret_cast<UHandle>(*out), size) != 0) {
        UHandle fresh = DSNewHandle(size);
        if (fresh == nullptr) return;
        *out = reinterpret_cast<LStrHandle>(fresh);
    }
    (**out)->cnt = static_cast<int32_t>(text.size());
    std::memcpy((**out)->str, text.data(), text.size());
}

} // namespace

extern "C" int32_t QLRTAwaitTask(int32_t domain, int32_t taskId, int32_t timeoutMs, int32_t* resultId,
                                 int32_t* status, LStrHandle* errStrOut) noexcept {
    if (resultId == nullptr) return QLRT_ERR_ARG;
    *resultId = 0;
    if (status) *status = 0;
    try {
        const QLAppDomainSetup* table = qlrt::HostRuntime::instance().domains.find(domain);
        qlrt::TaskOutcome outcome =
            table ? qlrt::TaskAwait(*table, taskId).wait(timeoutMs)
                  : qlrt::TaskOutcome{QLRT_ERR_NOT_FOUND, 0, 0,
                                      "Domain " + std::to_string(domain) + " is not attached to this host."};
        *resultId = outcome.resultId;
        if (status) *status = outcome.status;
        if (outcome.code != 0) writeText(outcome.text, errStrOut);
        return outcome.code;
    } catch (...) {
        return QLRT_ERR_MEMORY;
    }
}
