// The managed side of the event benchmarks: an event source whose raising loops run in managed code, and
// the floor they are measured against, which hands the same two objects to a native function.
using System;
using System.Runtime.InteropServices;

namespace EventBench
{
    public delegate void RefInt(ref int value);

    public class Source
    {
        public event EventHandler Plain;
        public event RefInt ByRefInt;

        public void RaisePlain(int count)
        {
            EventHandler h = Plain;
            if (h == null) throw new InvalidOperationException("nobody listens");
            for (int i = 0; i < count; ++i)
                h(this, EventArgs.Empty);
        }

        // The value the host left after the last raise; each answer is the value plus one.
        public int RaiseByRefInt(int count)
        {
            RefInt h = ByRefInt;
            if (h == null) throw new InvalidOperationException("nobody listens");
            int value = 0;
            for (int i = 0; i < count; ++i)
                h(ref value);
            return value;
        }
    }

    public static class Floor
    {
        [DllImport("__Internal")]
        static extern void HandOver(IntPtr sender, IntPtr args);

        // What any bridge must do at least: keep both objects reachable from native code for the call.
        public static void Run(Source sender, int count)
        {
            EventArgs args = EventArgs.Empty;
            for (int i = 0; i < count; ++i)
            {
                GCHandle a = GCHandle.Alloc(sender);
                GCHandle b = GCHandle.Alloc(args);
                HandOver(GCHandle.ToIntPtr(a), GCHandle.ToIntPtr(b));
                a.Free();
                b.Free();
            }
        }
    }
}
