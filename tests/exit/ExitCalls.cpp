/*
 * Runs short sequences of .NET entry calls through a table the caller supplies, and turns the
 * first thing that goes wrong into a message. Each check first tests one slot of the table, so a
 * table that was never filled gives a message and not a call through null. Errors from the library
 * pass through takeText on their way into the message.
 */
#include "ExitCalls.h"

#include "HostText.h"
#include "qlrt.h"

#include <cstdint>

namespace qltest::exits {
namespace {

QLAssembly g_corlib{const_cast<char16_t*>(u"mscorlib"), nullptr};
QLAssembly g_contract{const_cast<char16_t*>(u"ContractFixture"),
                      const_cast<char16_t*>(u"" QL_FIXTURE_DIR "/private/ContractFixture.dll")};

std::string failed(const char* call, std::int32_t code, LStrHandle& error) {
    return std::string(call) + " answered " + std::to_string(code) + ": " + takeText(error);
}

} // namespace

std::string objectRoundTrip(const QLAppDomainSetup& table) {
    if (!table.DNCloseInstance) return "no entry table";
    LStrHandle error = nullptr;
    std::int32_t id = 0;
    std::int32_t code =
        table.DNCreateInstanceInDomain(0, &g_corlib, u"System.Object", 0, nullptr, nullptr, &id, &error);
    // An id of 0 counts as a failure even with code 0. Nothing was created, so there is nothing to
    // close.
    if (code != 0 || id == 0) return failed("DNCreateInstanceInDomain", code, error);
    std::string outcome;
    std::int32_t isObject = -1, isString = -1;
    // The first wrong answer ends the chain but does not return, so the object is closed on every
    // path from here.
    if ((code = table.DNIsDownCastOK(id, &g_corlib, u"System.Object", &isObject, &error)) != 0)
        outcome = failed("DNIsDownCastOK", code, error);
    else if ((code = table.DNIsDownCastOK(id, &g_corlib, u"System.String", &isString, &error)) != 0)
        outcome = failed("DNIsDownCastOK", code, error);
    else if (isObject != 1 || isString != 0)
        outcome = "down-casts answered " + std::to_string(isObject) + " and " + std::to_string(isString);
    // A close failure is reported only when no earlier one is, so the first cause is kept.
    if ((code = table.DNCloseInstance(id, 0)) != 0 && outcome.empty())
        outcome = "DNCloseInstance answered " + std::to_string(code);
    return outcome;
}

std::string failureWithoutMessage(const QLAppDomainSetup& table) {
    if (!table.DNInvokeMethod) return "no entry table";
    QLAssembly* assemblies[] = {&g_corlib};
    const char16_t* names[] = {u"System.Void"};
    std::int32_t flags[] = {0};
    std::int32_t ids[] = {0};
    LStrHandle error = nullptr;
    const std::int32_t code = table.DNInvokeMethod(1, &g_contract, u"Contract.Shapes", 0, u"NullMessage", 1,
                                                   assemblies, names, flags, ids, &error);
    const std::string text = takeText(error);
    // This call is expected to fail, so even code 0 is a wrong answer.
    if (code != 1172 || text.find("Contract.NullMessageException: <no msg>") == std::string::npos)
        return "NullMessage answered " + std::to_string(code) + ": " + text;
    return "";
}

} // namespace qltest::exits
