#pragma once
// Every family of host data, carried to .NET and back through the conversion entries of one domain: the
// value the host made must come back unchanged, and everything made on the way is given back.
#include "StressHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qltest::stress {

struct HostFamily {
    const char* name;
    // Empty when the value made from `seed` came back as it went; else "refused: " and the entry call that
    // failed, "wrong: " and what came back wrong, or "host: " and what the host could not make.
    std::string (*roundTrip)(Caller& caller, std::uint32_t seed);
};

// Numbers of every width, Booleans, strings, paths, sub-strings, arrays (handle and view), clusters,
// timestamps, .NET refnums and variants.
const std::vector<HostFamily>& families();

} // namespace qltest::stress
