#pragma once
// Reading and writing data slots. Host data may be packed, so a slot is never assumed to be aligned for the
// value it holds.
#include <cstring>

namespace ql::slot {

template <typename T> T load(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void store(void* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

} // namespace ql::slot
