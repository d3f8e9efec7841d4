#include "AwaitedTask.h"

#include "ClassName.h"
#include "QlnetHost.h"

#include "qlrt.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qlnet {
namespace {

// The reference host reaches the library through the table of a domain attached to it.
class AttachedDomain {
  public:
    explicit AttachedDomain(const QLAppDomainSetup& table) { QLRTAttachDomain(QlnetHost::kDomain, &table); }
    ~AttachedDomain() { QLRTAttachDomain(QlnetHost::kDomain, nullptr); }
    AttachedDomain(const AttachedDomain&) = delete;
    AttachedDomain& operator=(const AttachedDomain&) = delete;
};

// T of a declared "System.Threading.Tasks.Task`1[[T, assembly...]]"; System.Void for a Task without a result
// (and for a declared type that names no Task<T>, such as Object).
std::string resultTypeOf(const std::string& declared) {
    const std::string prefix = "System.Threading.Tasks.Task`1[[";
    if (declared.rfind(prefix, 0) != 0) return "System.Void";
    return splitQualifiedName(declared.substr(prefix.size(), declared.size() - prefix.size() - 2)).first;
}

int32_t milliseconds(std::optional<double> seconds) {
    if (!seconds) return -1;
    const double ms = std::ceil(*seconds * 1000);
    return ms >= std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(ms);
}

} // namespace

double parseTimeout(const std::string& text) {
    std::size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !(seconds >= 0))
        throw UsageError("--timeout takes a number of seconds, not '" + text + "'");
    return seconds;
}

Value awaitTask(const QLAppDomainSetup& table, const Value& task, std::optional<double> timeoutSeconds) {
    if (task.handle.id() == 0) throw std::runtime_error("there is no task to await: the result is null");
    AttachedDomain attached(table);
    int32_t result = 0;
    LStrHandle error = nullptr;
    const int32_t code = QLRTAwaitTask(QlnetHost::kDomain, task.handle.id(), milliseconds(timeoutSeconds),
                                       &result, nullptr, &error);
    Value value{{}, resultTypeOf(task.declaredType), ObjectHandle::owned(table, result)};
    // Running out of time is no failure of the task's, and its code is this host's own: the text says it.
    if (code == QLRT_ERR_TIMEOUT) throw std::runtime_error(QlnetHost::takeText(error));
    checkEntry("QLRTAwaitTask", code, error);
    return value;
}

} // namespace qlnet
