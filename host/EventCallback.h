// Where EventCallbackVICall delivers: the callback a test or command-line host registered.
#pragma once

#include "qlrt.h"

#include <cstdint>
#include <mutex>

namespace qlrt {

class EventCallback {
  public:
    void set(QLRTEventCallback fn, void* user);
    // The callback's result, or QLRT_ERR_NOT_FOUND when none is registered. No lock is held during the
    // call: the callback may call host functions, re-register, or block for as long as it likes.
    int32_t deliver(uint8_t* record) const;

  private:
    mutable std::mutex m_mutex;
    QLRTEventCallback m_fn = nullptr;
    void* m_user = nullptr;
};

} // namespace qlrt
