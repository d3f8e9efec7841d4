// Host timestamps to and from DateTime, through file times: reading keeps the 100-ns resolution of the
// file time; writing goes through a double of seconds, as the host stores them. Local time is the runtime's
// FromFileTime and ToFileTime, with the offsets it answers kept for the hours they hold (LocalTimeCache).
#include "QLConvert.h"

#include "LocalTimeCache.h"
#include "SlotAccess.h"
#include "TimeConversion.h"

#include "platform/Managed.h"

namespace ql {
namespace {

using mono::Method;

const Method kFromFileTime{"mscorlib", "System", "DateTime", "FromFileTime(long)"};
const Method kToDateTime{"mscorlib", "System", "Convert", "ToDateTime(object)"};

} // namespace

MonoObject* QLConvert::FromQLTimeType(const void* address) {
    const std::int64_t fileTime = TimeConversion::ToFileTimeValue(slot::load<ATime128>(address));
    return LocalTimeCache::FromFileTime(fileTime);
}

void QLConvert::ToQLTimeType(MonoObject* value, void* address) {
    static MonoClass* const dateTimeClass = kFromFileTime.owner();
    // Convert.ToDateTime leaves a DateTime as it is; only other values need the call.
    MonoObject* dateTime =
        mono_object_get_class(value) == dateTimeClass ? value : kToDateTime.call(nullptr, value);
    slot::store(address, TimeConversion::FromFileTimeValue(LocalTimeCache::ToFileTime(dateTime)));
}

} // namespace ql
