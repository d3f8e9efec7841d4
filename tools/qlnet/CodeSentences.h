#pragma once
// The meaning of an error code an entry answers, in words, as the public header's named codes give it.
#include <cstdint>
#include <string>

namespace qlnet {

// "the type is not in the named assembly" for 4; for a code the header does not name, a sentence that
// says the host's own code was passed through.
std::string codeSentence(int32_t code);

} // namespace qlnet
