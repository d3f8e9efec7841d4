// Entry points of the runtime into the library. No logic lives here: each forwards to C++.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace Orvanta.Quorlan110
{
    public static class NativeShims
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern Assembly ResolveAssembly(object sender, ResolveEventArgs args);

        // The AssemblyResolve handler that the domain's server installs.
        public static Assembly OnAssemblyResolve(object sender, ResolveEventArgs args)
        {
            return ResolveAssembly(sender, args);
        }
    }
}
