#pragma once
// What the suites of objects inside host data share (refnums, variants, releasing): the failure a direct
// converter call raised, the cookies of the reference host, and the object handles a test must give back.
#include "ConvertTest.h"

#include "core/DNError.h"
#include "core/HandleTable.h"
#include "core/ObjectId.h"
#include "platform/Managed.h"

#include <functional>
#include <string>

namespace qltest {

// "Type" of the managed exception `call` raised, "Type: param" for argument errors, "DNError <code>" for the
// library's own, "none" when it returned.
inline std::string failureOf(const std::function<void()>& call) {
    static const ql::mono::Method kParamName{"mscorlib", "System", "ArgumentException", "get_ParamName()"};
    static const ql::mono::Method kIsArgument{"mscorlib", "System", "Type", "IsAssignableFrom(System.Type)"};
    try {
        call();
    } catch (const ql::mono::ManagedException& e) {
        MonoObject* exception = e.object();
        std::string text = u8(ql::mono::typeNameOf(exception));
        MonoObject* argumentType = ql::mono::typeObject(kParamName.owner());
        MonoObject* thrownType = ql::mono::typeObject(mono_object_get_class(exception));
        if (ql::mono::unbox<MonoBoolean>(kIsArgument.call(argumentType, thrownType)))
            text += ": " + u8(ql::mono::toU16(reinterpret_cast<MonoString*>(kParamName.call(exception))));
        return text;
    } catch (const ql::DNError& e) {
        return "DNError " + std::to_string(e.ErrorCode());
    }
    return "none";
}

// The reference host's entry for a cookie, or domain -1 when it has none.
inline QLRTCookieEntry cookieEntry(uint32_t cookie) {
    QLRTCookieEntry entry{-1, 0, 0};
    if (QLRTLookupCookie(cookie, &entry) != 0) entry.domain = -1;
    return entry;
}

// The object behind a live cookie, read in the default domain.
inline Value cookieValue(uint32_t cookie) {
    const QLRTCookieEntry entry = cookieEntry(cookie);
    return entry.domain < 0 ? Value{"no cookie", ""} : valueOf(entry.objectId);
}

// Gives a cookie back as the host would when done with it: the cookie, then the handle it stood for.
inline void releaseCookieAndHandle(uint32_t cookie) {
    const QLRTCookieEntry entry = cookieEntry(cookie);
    if (entry.domain < 0) return;
    DNReleaseCookie(cookie);
    release(entry.objectId);
}

inline int64_t liveObjectIds() {
    return ql::HandleTable::instance().live();
}

inline MonoObject* managedText(const char16_t* text) {
    return reinterpret_cast<MonoObject*>(ql::mono::str(text));
}

} // namespace qltest
