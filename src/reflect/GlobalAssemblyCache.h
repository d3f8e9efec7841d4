#pragma once
// The assembly cache behind the COM-style IAssemblyEnum/IAssemblyName interfaces, read from Mono's cache
// directories: <root>/Name/Version_Culture_Token/Name.dll, for every MONO_GAC_PREFIX entry (as
// <prefix>/lib/mono/gac) and then the runtime's own <rootdir>/mono/gac.
#include "ComPtr.h"

#include "quorlan110.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ql {

// One installed copy of an assembly. An empty culture reads as "neutral", an empty token as "null".
struct CacheEntry {
    std::u16string name;
    std::u16string version;
    std::u16string culture;
    std::u16string publicKeyToken;
};

// The cache directories in search order.
std::vector<std::string> CacheRoots();
// Every installed copy under `roots`, each root's names and versions in sorted order.
std::vector<CacheEntry> ScanCacheDirectories(const std::vector<std::string>& roots);

// New COM-style objects, each with one reference owned by the caller.
IAssemblyName* NewAssemblyName(CacheEntry entry);
IAssemblyEnum* NewAssemblyEnum(std::vector<CacheEntry> entries);

// The cache library's CreateAssemblyEnum: only the whole cache (pName null, flags GAC) is offered; any other
// request answers E_INVALIDARG.
std::int32_t CreateAssemblyEnum(IAssemblyEnum** ppEnum, IUnknown* pUnkReserved, IAssemblyName* pName,
                                std::int32_t flags, void* pvReserved);

// Raises the runtime's exception for a negative COM result (Marshal.ThrowExceptionForHR).
void ThrowExceptionForHR(std::int32_t hr);

class GlobalAssemblyCache {
  public:
    // Makes an enumerator: a COM result and the enumerator through the out-parameter.
    using Factory = std::function<std::int32_t(IAssemblyEnum** ppEnum)>;

    // An enumerator over the whole cache; a negative result raises.
    static ComPtr<IAssemblyEnum> GetAssemblyEnumerator();

    // The seam for tests: every later GetAssemblyEnumerator uses `factory` (empty: the real cache).
    // Returns the factory it replaces.
    static Factory SetEnumeratorFactory(Factory factory);
};

} // namespace ql
