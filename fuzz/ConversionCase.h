#pragma once
// One fuzz case: a random descriptor tree and host data for it, faults injected into descriptors and host
// allocations, then DNConvertToDNType, DNConvertToQLType (into the same or another random type) and the
// release of the host data the library wrote, as the event callback releases it. Afterwards everything the
// case made is released and every counter of the reference host and of the library must be back where it
// was: anything else is a leak, reported like a crash.
#include <cstddef>
#include <cstdint>

namespace qlfuzz {

// Starts the runtime and the default domain's server once, and attaches the domain to the reference host
// so that released cookies close their object ids.
void startLibrary();

// Runs the case the bytes describe; false when it leaked (what leaked is on stderr).
bool runConversionCase(const std::uint8_t* data, std::size_t size);

} // namespace qlfuzz
