// This host announcing itself to the library, as a host does when it starts: the library then binds its host
// functions here at once instead of searching the process for a host module on every call.
#pragma once

namespace qlrt {

class LibraryAnnouncement {
  public:
    // Hands this module to the library's SetQLRTModule when the library is in the process's global scope;
    // nothing otherwise (the library then finds this host by its search). Idempotent and cheap to repeat.
    static void announce() noexcept;
};

} // namespace qlrt
