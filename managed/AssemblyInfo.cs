using System.Reflection;

[assembly: AssemblyTitle("Orvanta.Quorlan110")]
[assembly: AssemblyVersion("11.0.0.0")]
