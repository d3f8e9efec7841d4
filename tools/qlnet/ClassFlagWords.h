#pragma once
// A class record's flags as the words qlnet prints for them, in text and JSON alike.
#include "quorlan110.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace qlnet {

inline nlohmann::json classFlagWords(int32_t flags) {
    nlohmann::json words = nlohmann::json::array();
    if (flags & QL_CLASS_CREATABLE) words.push_back("creatable");
    if (flags & QL_CLASS_INTERFACE) words.push_back("interface");
    if (flags & QL_CLASS_CONTROL) words.push_back("control");
    if (flags & QL_CLASS_DEFAULT_CTOR) words.push_back("default-constructor");
    return words;
}

} // namespace qlnet
