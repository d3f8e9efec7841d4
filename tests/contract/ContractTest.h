#pragma once
// What the contract suites share: the fixture assembly, its classes as the host names them, and the call
// that proves a domain still works after a refused one.
#include "ObjectCalls.h"

#include <cstdint>
#include <string>

namespace qltest::contract {

HostAssembly& contractFixture(); // ContractFixture.dll

// Contract.Target.Echo(text) through the entry table answers "text": the domain takes calls.
void expectNextCallWorks();

// The id's text as the handle errors write it: upper-case hexadecimal without leading zeros.
std::string hexOf(std::int32_t id);

// The managed id of the calling thread, as the handle errors name it.
std::int32_t managedThreadId();

} // namespace qltest::contract
