#pragma once
// Lazy binding of host functions by name. The records are native data of the process, shared by every
// domain; no lock: two threads binding one record compute the same two values.
#include "HostFunctionList.h"

#include <cstdint>

namespace ql::host {

struct BindingRecord {
    void* address; // where the function was bound; null until the first call
    void* module;  // the module it was bound in
    char name[32]; // exported name, zero-terminated
};

#define QL_COUNT_ONE(name) +1
inline constexpr int kHostFunctionCount = 0 QL_HOST_FUNCTIONS(QL_COUNT_ONE);
#undef QL_COUNT_ONE

// The records, in table order.
BindingRecord* bindingRecords();

// Sets the announced module (null: search again).
void setAnnouncedModule(void* module);

// The host module by the search: announced module, an executable exporting the host's marker symbols,
// then the run-time modules already loaded. Null when none.
void* findHostModule();

} // namespace ql::host

// Called by every stub with its record: binds it in the found module and returns the address, or ends the
// process with the fatal message.
extern "C" void* ql_host_bind(ql::host::BindingRecord* record);
