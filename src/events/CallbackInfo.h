#pragma once
// The host values of one event registration, laid out as the managed CallbackInfo (sequential), so that a
// reference to the managed value reads as this struct.
#include <cstdint>

namespace ql {

struct CallbackInfo {
    // Bit 31 of Flags: the host's answer is read back after a successful call.
    static constexpr std::uint32_t kReplyFlag = 0x80000000u;

    std::intptr_t ViReference = 0;
    std::intptr_t UserParameter = 0;
    std::int32_t Type = 0;
    std::intptr_t Cookie = 0;
    std::int32_t Flags = 0;

    bool WantsReply() const { return (static_cast<std::uint32_t>(Flags) & kReplyFlag) != 0; }
};

} // namespace ql
