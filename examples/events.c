/* Events: subscribe to a System.Timers.Timer's Elapsed event, receive three events, unsubscribe.
 *
 * DNRegisterEvent attaches a sink to the .NET event; every raise then calls the host function
 * EventCallbackVICall on the thread that raised it (a timer thread here, not the host's), which the
 * reference host hands to the handler registered for the registration's VI reference. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include "example_host.h"

#include <stdatomic.h>
#include <time.h>

static QLAssembly g_mscorlib = {u"mscorlib", NULL};
static QLAssembly g_system = {u"System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
                              NULL};

static atomic_int g_events;

/* The host's VI reference and cookie are opaque values of its own; the pair names the registration. */
static int g_viReference;
static int g_cookie;

/* Runs on the timer's thread, once per raise. Without QL_EVENT_REPLY_FLAG nothing is read back: the
 * handler only looks at the event's arguments (sender, ElapsedEventArgs). */
static int32_t onElapsed(QLRTEvent* event, void* user) {
    (void)user;
    int n = atomic_fetch_add(&g_events, 1) + 1;
    if (n > 3) return 0; /* raised before the unsubscription took effect */
    printf("Elapsed %d:", n);
    for (int32_t i = 0; i < event->numParams; ++i)
        printf(" %s", event->params[i].typeName);
    printf("\n");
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
    LStrHandle error = NULL;
    int32_t timer = 0;
    int32_t code =
        dn->DNCreateInstanceInDomain(0, &g_system, u"System.Timers.Timer", 0, NULL, NULL, &timer, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNCreateInstanceInDomain", code, &error);
        return 1;
    }

    /* The host side first, so that no raise finds the VI reference unknown. */
    QLRTRegisterEventVI(&g_viReference, 0, onElapsed, NULL);
    code = dn->DNRegisterEvent(1, &g_system, u"System.Timers.Timer", timer, 0, 0, u"Elapsed", &g_viReference,
                               &g_cookie, NULL, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNRegisterEvent", code, &error);
        return 1;
    }
    printf("subscribed\n");
    fflush(stdout);

    double interval = 50.0;
    uint8_t enabled = 1;
    if (!setProperty(dn, timer, u"Interval", u"System.Double", &interval, QL_TYPE_FLOAT64) ||
        !setProperty(dn, timer, u"Enabled", u"System.Boolean", &enabled, QL_TYPE_BOOLEAN))
        return 1;

    /* Wait for three events, at most 10 s. */
    for (int waited = 0; atomic_load(&g_events) < 3 && waited < 1000; ++waited) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }

    /* Unsubscribe with the same VI reference and cookie, then stop the timer. */
    code = dn->DNRegisterEvent(0, &g_system, u"System.Timers.Timer", timer, 0, 0, u"Elapsed", &g_viReference,
                               &g_cookie, NULL, &error);
    if (code != QL_SUCCESS) printFailure("DNRegisterEvent (unsubscribe)", code, &error);
    enabled = 0;
    setProperty(dn, timer, u"Enabled", u"System.Boolean", &enabled, QL_TYPE_BOOLEAN);
    QLRTUnregisterEventVI(&g_viReference);
    printf("unsubscribed after %s\n", atomic_load(&g_events) >= 3 ? "three events" : "a timeout");

    dn->DNCloseInstance(timer, 0);
    stopLibrary();
    return atomic_load(&g_events) >= 3 ? 0 : 1;
}
