#include "EventWatch.h"

#include "QlnetHost.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qlnet {
namespace {

// No reply: the host keeps the event's data, the library reads nothing back.
const uint32_t kFlags = 0;
const uint32_t kEventType = 0;

} // namespace

int32_t DeliveryGate::deliver(QLRTEvent* event, void* user) noexcept {
    auto& gate = *static_cast<DeliveryGate*>(user);
    // Counted in before looking at the flag, so close() either sees this delivery or this delivery sees it.
    gate.m_inside.fetch_add(1);
    if (gate.m_open.load() && event) {
        try {
            (*gate.m_receiver)(*event);
        } catch (...) {
            // The raising thread must not see it; the receiver reports its own failures.
        }
    }
    gate.m_inside.fetch_sub(1);
    return 0;
}

void DeliveryGate::close() {
    m_open.store(false);
    while (m_inside.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

EventWatch::DomainAttachment::DomainAttachment(const QLAppDomainSetup& table) {
    QLRTAttachDomain(QlnetHost::kDomain, &table);
}

EventWatch::DomainAttachment::~DomainAttachment() {
    QLRTAttachDomain(QlnetHost::kDomain, nullptr);
}

EventWatch::HostHandler::HostHandler(DeliveryGate& gate) : m_gate(gate) {
    if (int32_t code = QLRTRegisterEventVI(&gate, kFlags, &DeliveryGate::deliver, &gate))
        throw std::runtime_error("the host refused the event handler (error " + std::to_string(code) + ")");
}

EventWatch::HostHandler::~HostHandler() {
    QLRTUnregisterEventVI(&m_gate);
    m_gate.close();
}

EventWatch::LibrarySink::LibrarySink(const QLAppDomainSetup& table, ClassName& cls, int32_t object,
                                     const std::string& event, DeliveryGate& gate)
    : m_table(table), m_cls(cls), m_object(object), m_event(toUtf16(event)), m_gate(gate) {
    LStrHandle error = nullptr;
    checkEntry("DNRegisterEvent", call(1, &error), error, Subject::of(Subject::Kind::Event, cls, event));
}

EventWatch::LibrarySink::~LibrarySink() {
    // A failed unregistration leaves nothing to undo here: the host handler goes next, so a sink left on
    // the event reaches no one.
    LStrHandle error = nullptr;
    call(0, &error);
    QlnetHost::takeText(error);
}

int32_t EventWatch::LibrarySink::call(int32_t bReg, LStrHandle* error) {
    // The gate's address is both our VI reference and our cookie: unique, and alive for the process.
    return m_table.DNRegisterEvent(bReg, m_cls.assembly(), m_cls.type(), m_object, kEventType, kFlags,
                                   m_event.c_str(), &m_gate, &m_gate, nullptr, error);
}

EventWatch::EventWatch(const QLAppDomainSetup& table, ClassName& cls, int32_t object,
                       const std::string& event, EventReceiver receiver)
    : m_receiver(std::move(receiver)), m_gate(DeliveryGate::make(m_receiver)), m_attachment(table),
      m_handler(m_gate), m_sink(table, cls, object, event, m_gate) {}

EventWatch::~EventWatch() {
    m_gate.close();
}

} // namespace qlnet
