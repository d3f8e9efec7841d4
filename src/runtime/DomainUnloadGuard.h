#pragma once
// Keeps the host from unloading an application domain that this library serves. The runtime does not
// survive it (a domain that unloads itself ends the process in the collector), and the library's state for
// the domain would outlive it. A domain is served from the moment its runtime exists; the root domain is
// left to the runtime, which refuses to unload it by itself.
//
// A call is refused before it runs when it would unload a served domain: AppDomain.Unload, or its internal
// worker, called directly or through MethodBase.Invoke, Type.InvokeMember, or a delegate's Invoke,
// BeginInvoke or DynamicInvoke, nested a few levels deep. Making a delegate bound to a served domain's
// unload is refused too, since such a delegate can be run from anywhere later (a thread, a timer,
// AppDomain.DoCallBack). A framework method that calls a delegate it was handed (List<T>.ForEach, say)
// with a served domain is not seen.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

namespace ql {

class DomainUnloadGuard {
  public:
    // `domain` is served from now on, for the life of the process.
    static void serve(MonoDomain* domain);

    // Raises InvalidOperationException when calling `method` (a MethodBase that the lookup found on `type`)
    // on `self` (null for a static call) with `arguments` (an object[], or null) would unload a served
    // domain. Calls on classes that cannot reach an unload cost no managed call.
    static void check(MonoObject* type, MonoObject* method, MonoObject* self, MonoArray* arguments);
    // Whether members of `klass` (not null) can reach an unload at all; when not, check() has nothing to do.
    static bool mayReach(MonoClass* klass);
    // The same with the class the call is made on: the target's, or the static call's class.
    static void check(MonoClass* on, MonoObject* method, MonoObject* self, MonoArray* arguments);
};

} // namespace ql
