/* Events: subscribe to a System.Timers.Timer's Elapsed event, receive three events, unsubscribe.
 *
 * DNRegisterEvent attaches a sink to the .NET event; every raise then calls the host function
 * EventCallbackVICall on the thread that raised it (a timer thread here, not the host's), which the
 * reference host hands to the handler registered for the registration's VI reference. The handler may call
 * entry points itself: this one unsubscribes from inside the third event. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include "example_host.h"

#include <stdatomic.h>
#include <time.h>

static QLAssembly g_mscorlib = {u"mscorlib", NULL};
static QLAssembly g_system = {u"System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
                              NULL};

/* What the handler needs to unsubscribe. */
typedef struct Subscription {
    QLAppDomainSetup* dn;
    int32_t timer;
    atomic_int events;
    atomic_int code; /* -1 until the handler has unsubscribed */
} Subscription;

/* The host's VI reference and cookie are opaque values of its own; the pair names the registration. */
static int g_viReference;
static int g_cookie;

static int32_t unsubscribe(Subscription* s) {
    LStrHandle error = NULL;
    int32_t code = s->dn->DNRegisterEvent(0, &g_system, u"System.Timers.Timer", s->timer, 0, 0, u"Elapsed",
                                          &g_viReference, &g_cookie, NULL, &error);
    if (code != QL_SUCCESS) printFailure("DNRegisterEvent (unsubscribe)", code, &error);
    return code;
}

/* Runs on the timer's thread, once per raise. Without QL_EVENT_REPLY_FLAG nothing is read back: the
 * handler only looks at the event's arguments (sender, ElapsedEventArgs). Raises on other timer threads
 * may still arrive after the third, until the unsubscription has taken effect. */
static int32_t onElapsed(QLRTEvent* event, void* user) {
    Subscription* s = user;
    int n = atomic_fetch_add(&s->events, 1) + 1;
    if (n > 3) return 0;
    printf("Elapsed %d:", n);
    for (int32_t i = 0; i < event->numParams; ++i)
        printf(" %s", event->params[i].typeName);
    printf("\n");
    if (n == 3) {
        int32_t code = unsubscribe(s);
        printf("unsubscribed inside the third event\n");
        atomic_store(&s->code, code);
    }
    fflush(stdout);
    return 0;
}

/* Sets a property of the timer from host data. A set leaves the value slot's id as it was. */
static int setProperty(QLAppDomainSetup* dn, int32_t timer, const char16_t* name, const char16_t* type,
                       void* data, int32_t typeCode) {
    LStrHandle error = NULL;
    IqlTypeDescriptor* td = QLRTTypeNew(typeCode, QLRT_ALIGN_NATURAL);
    int32_t value = 0;
    int32_t code = dn->DNConvertToDNType(data, td, NULL, NULL, &value, &error);
    td->lpVtbl->Release(td);
    if (code == QL_SUCCESS)
        code = dn->DNInvokeProperty(QL_INVOKE_INSTANCE, &g_system, u"System.Timers.Timer", timer, name,
                                    &value, &g_mscorlib, type, 0, &error);
    dn->DNCloseInstance(value, 0);
    if (code != QL_SUCCESS) printFailure("setting a timer property", code, &error);
    return code == QL_SUCCESS;
}

int main(void) {
    QLAppDomainSetup* dn = startLibrary();
    if (!dn) return 1;
    static Subscription s;
    s.dn = dn;
    atomic_init(&s.events, 0);
    atomic_init(&s.code, -1);
    LStrHandle error = NULL;
    int32_t code =
        dn->DNCreateInstanceInDomain(0, &g_system, u"System.Timers.Timer", 0, NULL, NULL, &s.timer, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNCreateInstanceInDomain", code, &error);
        return 1;
    }

    /* The host side first, so that no raise finds the VI reference unknown. */
    QLRTRegisterEventVI(&g_viReference, 0, onElapsed, &s);
    code = dn->DNRegisterEvent(1, &g_system, u"System.Timers.Timer", s.timer, 0, 0, u"Elapsed",
                               &g_viReference, &g_cookie, NULL, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNRegisterEvent", code, &error);
        return 1;
    }
    printf("subscribed\n");
    fflush(stdout);

    double interval = 50.0;
    uint8_t enabled = 1;
    if (!setProperty(dn, s.timer, u"Interval", u"System.Double", &interval, QL_TYPE_FLOAT64) ||
        !setProperty(dn, s.timer, u"Enabled", u"System.Boolean", &enabled, QL_TYPE_BOOLEAN))
        return 1;

    /* Wait for the handler to unsubscribe, at most 10 s; then stop the timer. */
    for (int waited = 0; atomic_load(&s.code) < 0 && waited < 1000; ++waited) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    int unsubscribed = atomic_load(&s.code) == QL_SUCCESS;
    if (atomic_load(&s.code) < 0) unsubscribe(&s);
    enabled = 0;
    setProperty(dn, s.timer, u"Enabled", u"System.Boolean", &enabled, QL_TYPE_BOOLEAN);
    QLRTUnregisterEventVI(&g_viReference);
    printf("%s\n", unsubscribed ? "timer stopped after three events" : "no third event within 10 s");

    dn->DNCloseInstance(s.timer, 0);
    stopLibrary();
    return unsubscribed ? 0 : 1;
}
