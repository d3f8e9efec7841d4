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

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void ControlHandleCreated(object sender, EventArgs e);

        // The AssemblyResolve handler that the domain's server installs.
        public static Assembly OnAssemblyResolve(object sender, ResolveEventArgs args)
        {
            return ResolveAssembly(sender, args);
        }

        // The HandleCreated handler that every control created for the host receives.
        public static void OnControlHandleCreated(object sender, EventArgs e)
        {
            ControlHandleCreated(sender, e);
        }
    }
}
