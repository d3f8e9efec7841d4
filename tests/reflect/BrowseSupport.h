#pragma once
// What the browsing suites share: host records naming the fixture and framework assemblies, and the
// fixture's types as runtime objects.
#include "HostAssembly.h"
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "quorlan110.h"

#include <string>
#include <vector>

#include <mono/metadata/object.h>

namespace qltest {

// The BrowseFixture assembly, by simple name and path.
HostAssembly& browseFixture();
HostAssembly& mscorlib();

// A type of BrowseFixture (System.Type), loaded in the current domain; the test fails when it is missing.
MonoObject* fixtureType(const char* fullName);
// A framework type by assembly-qualified name.
MonoObject* frameworkType(const char* qualifiedName);
// The emitted type with an event without Invoke and a method with unnamed parameters.
MonoObject* emittedOddEvents();

// UTF-8 of a library text; "(null)" for null.
std::string text(const char16_t* value);

std::vector<std::string> methodNames(const QLMethList* list);

} // namespace qltest
