// What generated event sinks call. Public, because the sinks live in a dynamic assembly outside this one;
// every behaviour is C++, reached through internal calls.
using System;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Orvanta.Quorlan110
{
    // The host values of one event registration, compiled into its sink as constants.
    [StructLayout(LayoutKind.Sequential)]
    public struct CallbackInfo
    {
        public IntPtr ViReference;
        public IntPtr UserParameter;
        public int Type;
        public IntPtr Cookie;
        public int Flags;

        // The cookie comes before the type here, unlike the fields.
        public CallbackInfo(IntPtr viReference, IntPtr userParameter, IntPtr cookie, int type, int flags)
        {
            ViReference = viReference;
            UserParameter = userParameter;
            Type = type;
            Cookie = cookie;
            Flags = flags;
        }
    }

    public sealed class CallbackHandler
    {
        public CallbackHandler()
        {
        }

        // Hands one raised event to the host; the result (null when there is none) is the sink's return
        // value, and arguments may be replaced by the host's answers. Never throws.
        public object CallQuorlan(CallbackInfo info, object[] arguments, Type returnType)
        {
            return Dispatch(ref info, arguments, returnType);
        }

        // Generates a sink type in module.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Type CreateCallbackHandler(ModuleBuilder module, string typeName, string methodName,
                                                        Type[] parameterTypes, Type returnType,
                                                        ref CallbackInfo info);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FreeCbkProcessInfo(IntPtr record);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FreeEventParameterInfo(IntPtr record);

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern object Dispatch(ref CallbackInfo info, object[] arguments, Type returnType);
    }
}
