// The managed side of bench_invoke: a form with its own message loop on its own thread, which the host calls
// through the entry points, and the platform's own ways of doing the same work, each run n times in a loop
// here so that the cost of reaching managed code from the benchmark is not counted.
using System;
using System.Reflection;
using System.Text;
using System.Threading;
using System.Windows.Forms;

namespace InvokeBench
{
    public class BenchForm : Form
    {
        // The form that StartOnOwnThread made last.
        public static BenchForm Last;

        // Makes a form on a new thread that runs its message loop; returns once the form's window exists.
        public static BenchForm StartOnOwnThread()
        {
            BenchForm form = null;
            var ready = new ManualResetEvent(false);
            var thread = new Thread(() =>
            {
                form = new BenchForm();
                form.CreateHandle();
                ready.Set();
                Application.Run(form);
            });
            thread.Name = "bench UI thread";
            thread.IsBackground = true;
            thread.Start();
            ready.WaitOne();
            Last = form;
            return form;
        }

        // The member the host calls; marshalled to the form's thread.
        public void Nothing()
        {
        }
    }

    public static class ManagedFloor
    {
        static readonly MethodInfo s_max = typeof(Math).GetMethod("Max", new[] { typeof(int), typeof(int) });
        static readonly PropertyInfo s_length = typeof(StringBuilder).GetProperty("Length");
        static readonly MethodInfo s_contains = typeof(string).GetMethod("Contains", new[] { typeof(string) });
        static readonly MethodInvoker s_empty = delegate { };
        static readonly StringBuilder s_builder = new StringBuilder();
        static readonly string s_text = "hello world";
        public static int Sink;

        // MethodInfo.Invoke of Math.Max(int, int) with boxed arguments.
        public static void MaxByReflection(int n)
        {
            for (int i = 0; i < n; ++i)
                Sink += (int)s_max.Invoke(null, new object[] { i, 7 });
        }

        public static void LengthByReflection(int n)
        {
            for (int i = 0; i < n; ++i)
                Sink += (int)s_length.GetValue(s_builder, null);
        }

        public static void ContainsByReflection(int n)
        {
            for (int i = 0; i < n; ++i)
                Sink += (bool)s_contains.Invoke(s_text, new object[] { "world" }) ? 1 : 0;
        }

        // Control.Invoke of an empty delegate, from the calling thread to the last bench form's thread.
        public static void EmptyControlInvoke(int n)
        {
            for (int i = 0; i < n; ++i)
                BenchForm.Last.Invoke(s_empty);
        }
    }
}
