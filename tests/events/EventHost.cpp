/*
 * Drives the event library from both ends: it registers sinks and raises events through method
 * calls, and it plays the host that receives them. A test sets up an EventRecorder, registers an
 * event for the same VI reference, then calls raise() or outcome(). The delivery reaches
 * EventRecorder::handler, which turns the slots into text with valueOf(), runs the test's answer
 * callback, and stores the record under a mutex. Object handles are managed by hand, so who
 * releases what matters throughout.
 */
#include "EventHost.h"

#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qltest {

// Built on the first call and shared afterwards. Registration's default initializer calls this,
// and a function-local static spares it any dependence on initialization order between source
// files.
HostAssembly& eventSources() {
    static HostAssembly assembly(u"EventSources", u16(fixturePath("EventSources.dll")));
    return assembly;
}

// Gives 0 when construction fails and drops the error text, so callers test for 0. A nonzero
// handle is the caller's to release.
std::int32_t newSource() {
    std::vector<std::int32_t> flags, ids;
    std::int32_t instance = 0;
    const Reply reply = createInstance(u"Events.Source", flags, ids, &instance, eventSources());
    return reply.code == 0 ? instance : 0;
}

Reply registerEvent(bool reg, const Registration& r) {
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNRegisterEvent(
        reg ? 1 : 0, r.assembly ? r.assembly->get() : nullptr, r.type, r.object, r.eventType, r.flags,
        r.event, r.vi, r.cookie, r.user, &error);
    return replyOf(code, error);
}

Reply raise(std::int32_t target, const char16_t* method, std::vector<Param> arguments,
            const char16_t* returnType, std::int32_t* result) {
    // Slot 0 is reserved for the return value and the arguments start at 1; the release loop and
    // the hand-over of the result below both rely on that.
    std::vector<Param> params{{&corlib(), returnType}};
    params.insert(params.end(), arguments.begin(), arguments.end());
    const Reply reply = invokeMethod(target == 0 ? kStatic : kInstance, u"Events.Source", target, method,
                                     params, eventSources());
    for (std::size_t i = 1; i < params.size(); ++i)
        if (params[i].id != 0) release(params[i].id);
    if (result)
        *result = params[0].id;
    else if (params[0].id != 0)
        release(params[0].id);
    return reply;
}

std::string outcome(std::int32_t target, const char16_t* method, std::vector<Param> arguments,
                    const char16_t* returnType) {
    std::int32_t result = 0;
    const Reply reply = raise(target, method, std::move(arguments), returnType, &result);
    if (reply.code != 0) return "error " + std::to_string(reply.code) + ": " + reply.text;
    std::string text = show(result);
    if (result != 0) release(result);
    return text;
}

Param intArg(std::int32_t value) {
    return Param{&corlib(), u"System.Int32", 0, intHandle(value)};
}

Param textArg(const char16_t* value) {
    return Param{&corlib(), u"System.String", 0, textHandle(value)};
}

} // namespace qltest

namespace qltest {
namespace {

struct Descriptor {
    explicit Descriptor(IqlTypeDescriptor* d) : td(d) {}
    ~Descriptor() { QLRTTypeRelease(td); }
    IqlTypeDescriptor* td;
};

// Copies bytes instead of casting the pointer, so the data area needs no particular alignment or
// declared type. T must be trivially copyable and the area at least sizeof(T) long.
template <typename T> T at(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

std::string textOfHandle(const void* data) {
    return textOf(at<LStrHandle>(data));
}

} // namespace

std::string valueOf(const QLRTEventParam& param) {
    if (!param.hasContent)
        return param.record && param.record->data && at<void*>(param.record->data) == nullptr ? "empty"
                                                                                              : "<none>";
    const QLRTVariantContent& c = param.content;
    switch (c.typeCode) {
    case 0:
        return "empty";
    case QL_TYPE_I8:
        return std::to_string(at<int8_t>(c.data));
    case QL_TYPE_I16:
        return std::to_string(at<int16_t>(c.data));
    case QL_TYPE_I32:
        return std::to_string(at<int32_t>(c.data));
    case QL_TYPE_I64:
        return std::to_string(at<int64_t>(c.data));
    case QL_TYPE_U8:
        return std::to_string(at<uint8_t>(c.data));
    case QL_TYPE_U16:
        return std::to_string(at<uint16_t>(c.data));
    case QL_TYPE_U32:
        return std::to_string(at<uint32_t>(c.data));
    case QL_TYPE_U64:
        return std::to_string(at<uint64_t>(c.data));
    // std::to_string writes six decimals, so 1.5 is compared as "1.500000".
    case QL_TYPE_FLOAT32:
        return std::to_string(at<float>(c.data));
    case QL_TYPE_FLOAT64:
        return std::to_string(at<double>(c.data));
    case QL_TYPE_BOOLEAN:
        return at<uint8_t>(c.data) ? "true" : "false";
    case QL_TYPE_STRING:
        return "\"" + textOfHandle(c.data) + "\"";
    case QL_TYPE_MEASURE:
        return "time " + std::to_string(at<ATime128>(c.data).seconds);
    case QL_TYPE_REFNUM: {
        QLRTCookieEntry entry{};
        const uint32_t cookie = at<uint32_t>(c.data);
        if (cookie == 0) return "refnum 0";
        if (QLRTLookupCookie(cookie, &entry) != 0) return "unknown cookie";
        return show(entry.objectId);
    }
    default:
        return "code " + std::to_string(c.typeCode);
    }
}

EventRecorder::EventRecorder(void* viReference, std::uint32_t flags) : m_viReference(viReference) {
    QLRTAttachDomain(1, &defaultTable());
    EXPECT_EQ(QLRTRegisterEventVI(viReference, flags, &EventRecorder::handler, this), 0);
}

// Runs before the members are destroyed, so the registration that carries `this` is withdrawn
// while the mutex and the list still exist.
EventRecorder::~EventRecorder() {
    QLRTUnregisterEventVI(m_viReference);
}

std::int32_t EventRecorder::handler(QLRTEvent* event, void* user) {
    auto* self = static_cast<EventRecorder*>(user);
    // The slots are copied out before `answer` runs, because an answer overwrites them: after
    // answerInt(e, 0, 99) the recorded value would be the reply instead of what was delivered.
    Delivery d;
    d.appDomain = event->appDomain;
    d.viReference = event->viReference;
    d.kind = event->kind;
    d.eventType = event->eventType;
    d.timeStamp = event->timeStamp;
    d.cookie = event->cookie;
    d.userParameter = event->userParameter;
    for (std::int32_t i = 0; i < event->numParams; ++i) {
        d.types.emplace_back(event->params[i].typeName);
        d.values.push_back(valueOf(event->params[i]));
    }
    // Called without the lock, since an answer may raise another event and re-enter this handler,
    // and std::mutex is not recursive. A nested delivery is therefore stored ahead of the outer
    // one.
    const std::int32_t result = self->answer ? self->answer(event) : 0;
    {
        std::lock_guard lock(self->m_mutex);
        self->m_deliveries.push_back(std::move(d));
    }
    self->m_arrived.notify_all();
    return result;
}

std::size_t EventRecorder::count() const {
    std::lock_guard lock(m_mutex);
    return m_deliveries.size();
}

std::vector<Delivery> EventRecorder::deliveries() const {
    std::lock_guard lock(m_mutex);
    return m_deliveries;
}

bool EventRecorder::waitFor(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    // The predicate absorbs spurious wake-ups, returns at once when enough deliveries are already
    // stored, and decides the result on timeout.
    return m_arrived.wait_for(lock, limit, [&] { return m_deliveries.size() >= n; });
}

std::int32_t answerInt(QLRTEvent* event, std::int32_t index, std::int32_t value) {
    Descriptor td(QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL));
    return QLRTEventAnswer(event, index, td.td, &value, sizeof value);
}

std::int32_t answerText(QLRTEvent* event, std::int32_t index, const std::string& text) {
    Descriptor td(QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL));
    // The extra 4 bytes hold the length count ahead of the characters: "answer" takes 6 + 4 = 10
    // bytes, with no terminator.
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(text.size() + 4)));
    (*h)->cnt = static_cast<int32_t>(text.size());
    std::memcpy((*h)->str, text.data(), text.size());
    const std::int32_t result = QLRTEventAnswer(event, index, td.td, &h, sizeof h);
    // The slot owns the string only after a successful answer, so on failure it is still ours to
    // dispose of.
    if (result != 0) DSDisposeHandle(reinterpret_cast<UHandle>(h));
    return result;
}

std::int32_t answerObject(QLRTEvent* event, std::int32_t index, std::int32_t objectId) {
    uint32_t cookie = 0;
    if (const std::int32_t rc = DNAllocCookieForObject(1, objectId, 1, &cookie); rc != 0) return rc;
    Descriptor td(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, QLRT_ALIGN_NATURAL));
    return QLRTEventAnswer(event, index, td.td, &cookie, sizeof cookie);
}

} // namespace qltest
