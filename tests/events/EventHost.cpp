#include "EventHost.h"

#include "LibraryFixture.h"

namespace qltest {

Assembly& eventSources() {
    static Assembly assembly(u"EventSources", u16(fixturePath("EventSources.dll")));
    return assembly;
}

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
    std::vector<Param> params{{&corlib(), returnType}};
    params.insert(params.end(), arguments.begin(), arguments.end());
    const Reply reply = invokeMethod(target == 0 ? kStatic : kInstance, u"Events.Source", target, method,
                                     params, eventSources());
    if (result)
        *result = params[0].id;
    else if (params[0].id != 0)
        release(params[0].id);
    return reply;
}

} // namespace qltest
