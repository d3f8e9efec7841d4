// What a .NET library does when the process ends: a ProcessExit handler, which writes one line with the exit
// code the runtime holds by then.
using System;

namespace Shutdown {

public static class Watch {
    public static void ProcessExit() {
        AppDomain.CurrentDomain.ProcessExit += (sender, args) => {
            Console.WriteLine("ProcessExit ran in " + AppDomain.CurrentDomain.FriendlyName + " with exit code " +
                              Environment.ExitCode);
            Console.Out.Flush();
        };
    }
}

}
