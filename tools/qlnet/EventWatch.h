#pragma once
// One event registration of the command line, from start to end: the domain attached to the host (so
// that cookies the library releases close their object ids), the host's handler for our VI reference, and
// the library's sink on the event (DNRegisterEvent, flags 0: no reply). Deliveries reach the receiver on
// whatever thread raises the event, possibly several at once.
#include "ClassName.h"

#include "qlrt.h"

#include <atomic>
#include <functional>
#include <string>

namespace qlnet {

using EventReceiver = std::function<void(const QLRTEvent&)>;

// Lets deliveries through to the receiver until closed. A delivery the host began before the handler was
// unregistered may still arrive afterwards, so a gate is never freed: it lives as long as the process.
class DeliveryGate {
  public:
    static DeliveryGate& make(const EventReceiver& receiver) { return *new DeliveryGate(receiver); }
    // The host's handler; `user` is the gate.
    static int32_t deliver(QLRTEvent* event, void* user) noexcept;
    // No delivery passes afterwards; returns once those under way have left the receiver. Idempotent.
    void close();

  private:
    explicit DeliveryGate(const EventReceiver& receiver) : m_receiver(&receiver) {}
    std::atomic<bool> m_open{true};
    std::atomic<int> m_inside{0};
    const EventReceiver* m_receiver;
};

class EventWatch {
  public:
    // Registers for `event` of `object` (0 for a static event) of `cls`; throws EntryFailure with the
    // library's code and text, leaving nothing registered, when the library refuses.
    EventWatch(const QLAppDomainSetup& table, ClassName& cls, int32_t object, const std::string& event,
               EventReceiver receiver);
    // Closes the gate, then unregisters in reverse order; nothing reaches the receiver afterwards.
    ~EventWatch();
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

  private:
    class DomainAttachment {
      public:
        explicit DomainAttachment(const QLAppDomainSetup& table);
        ~DomainAttachment();
    };
    // Closes the gate after unregistering, also when a later step of the registration failed.
    class HostHandler {
      public:
        explicit HostHandler(DeliveryGate& gate);
        ~HostHandler();

      private:
        DeliveryGate& m_gate;
    };
    class LibrarySink {
      public:
        LibrarySink(const QLAppDomainSetup& table, ClassName& cls, int32_t object, const std::string& event,
                    DeliveryGate& gate);
        ~LibrarySink();

      private:
        int32_t call(int32_t bReg, LStrHandle* error);
        const QLAppDomainSetup& m_table;
        ClassName& m_cls;
        int32_t m_object;
        std::u16string m_event;
        DeliveryGate& m_gate;
    };

    EventReceiver m_receiver;
    DeliveryGate& m_gate;
    // Made in this order, undone in reverse; after a registration the gate closes before any is undone.
    DomainAttachment m_attachment;
    HostHandler m_handler;
    LibrarySink m_sink;
};

} // namespace qlnet
