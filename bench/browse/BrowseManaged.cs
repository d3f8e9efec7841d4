// The managed counterpart of bench_browse: the same reflection work in C#. It lists the namespaces and
// classes of mscorlib (flags, nested names, grouping and culture-sorted order), then for every listed class
// loads the assembly and type by name as the entry points do and describes its methods, properties with
// fields, and events, reading every property the native lists carry.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Diagnostics;
using System.Reflection;

static class BrowseManaged
{
    static readonly Type Control = Type.GetType("System.Windows.Forms.Control, System.Windows.Forms, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    static long sink;

    static void Keep(string s) { if (s != null) sink += s.Length; }

    static int ClassFlags(Type t)
    {
        if (t.IsInterface) return 2;
        if (t.IsValueType) return 9;
        int flags = 0;
        if (!t.IsAbstract && t.GetConstructors().Length > 0)
        {
            flags = 1;
            if (t.GetConstructor(Type.EmptyTypes) != null) flags = 9;
        }
        if (t.IsSubclassOf(Control)) flags |= 4;
        return flags;
    }

    static string NestedName(Type t)
    {
        string name = t.Name;
        for (Type outer = t.DeclaringType; outer != null; outer = outer.DeclaringType)
        {
            name = outer.Name + "+" + name;
            if (outer.MemberType != MemberTypes.NestedType) break;
        }
        return name;
    }

    static List<string> ListClasses(Assembly asm)
    {
        var groups = new List<KeyValuePair<string, List<KeyValuePair<string, int>>>>();
        foreach (Type t in asm.GetExportedTypes())
        {
            int flags = ClassFlags(t);
            if (t.IsGenericTypeDefinition) continue;
            string name = t.MemberType == MemberTypes.NestedType ? NestedName(t) : t.Name;
            string ns = t.Namespace ?? "NULL";
            int g = groups.FindIndex(x => x.Key.CompareTo(ns) == 0);
            if (g < 0) { groups.Add(new KeyValuePair<string, List<KeyValuePair<string, int>>>(ns, new List<KeyValuePair<string, int>>())); g = groups.Count - 1; }
            groups[g].Value.Add(new KeyValuePair<string, int>(name, flags));
        }
        groups.Sort((a, b) => a.Key.CompareTo(b.Key));
        var names = new List<string>();
        foreach (var g in groups)
        {
            g.Value.Sort((a, b) => a.Key.CompareTo(b.Key));
            Keep(g.Key);
            foreach (var c in g.Value) { Keep(c.Key); names.Add((g.Key == "NULL" ? "" : g.Key + ".") + c.Key); }
        }
        return names;
    }

    static void DescribeEnum(Type t)
    {
        string[] names = Enum.GetNames(t);
        Array values = Enum.GetValues(t);
        Keep(Enum.GetUnderlyingType(t).FullName);
        for (int i = 0; i < values.Length; ++i) { sink += Convert.ToInt64(values.GetValue(i)); Keep(names[i]); }
    }

    static void DescribeType(Type t)
    {
        if (t.IsByRef) t = t.GetElementType();
        Assembly a = t.Assembly;
        Keep(t.FullName); Keep(t.AssemblyQualifiedName); Keep(a.FullName);
        if (!a.GlobalAssemblyCache)
        {
            try { string cb = a.CodeBase; if (cb != null) { var u = new Uri(cb); if (u.IsFile) Keep(u.LocalPath); } } catch {}
        }
        if (t.IsEnum) DescribeEnum(t);
        sink += t.IsInterface ? 1 : 0;
        if (t.HasElementType)
        {
            Type e = t.GetElementType();
            Keep(e.FullName); Keep(e.Assembly.FullName);
            if (t.IsArray) { if (e.IsEnum) DescribeEnum(e); sink += e.IsInterface ? 1 : 0; sink += t.GetArrayRank(); }
        }
    }

    static void DescribeParameter(ParameterInfo p)
    {
        string name = p.Name;
        if (string.IsNullOrEmpty(name)) name = "p" + p.Position;
        Keep(name);
        Type t = p.ParameterType;
        int flags = 1;
        if (t.IsByRef) { flags = 0; if (p.IsOut) flags |= 2; if (p.IsIn) flags |= 1; if (flags == 0) flags = 3; }
        if ((flags & 2) == 0 && !t.IsValueType && (t.IsPrimitive || t == typeof(string) || t.IsArray || t.IsEnum) && t != typeof(string)) flags |= 32;
        if (p.IsLcid) flags |= 4;
        if (p.IsOptional) flags |= 16;
        sink += flags;
        DescribeType(t);
    }

    static void AddMethod(string name, Type ret, ParameterInfo[] ps)
    {
        if (ret.IsGenericTypeDefinition) return;
        foreach (var p in ps) if (p.ParameterType.IsGenericTypeDefinition) return;
        Keep(name); Keep(name); DescribeType(ret);
        foreach (var p in ps) DescribeParameter(p);
    }

    static Type Lookup(string typeName)
    {
        return Assembly.Load("mscorlib").GetType(typeName);
    }

    static void Methods(string typeName)
    {
        Type t = Lookup(typeName);
        var allowed = new List<MethodInfo>();
        foreach (PropertyInfo p in t.GetProperties())
            if (p.GetIndexParameters().Length > 0) { var g = p.GetGetMethod(); if (g != null) allowed.Add(g); var s = p.GetSetMethod(); if (s != null) allowed.Add(s); }
        foreach (MethodInfo m in t.GetMethods())
        {
            if (!m.IsPublic || m.IsConstructor) continue;
            if (m.IsSpecialName && !allowed.Contains(m)) continue;
            if (m.IsGenericMethodDefinition) continue;
            AddMethod(m.Name, m.ReturnType, m.GetParameters());
        }
    }

    static void Properties(string typeName)
    {
        Type t = Lookup(typeName);
        foreach (PropertyInfo p in t.GetProperties())
        {
            if (p.GetIndexParameters().Length > 0 || p.PropertyType.IsGenericTypeDefinition) continue;
            int flags = (p.CanRead ? 1 : 0) | (p.CanWrite ? 2 : 0);
            foreach (var a in p.GetAccessors()) if (a.IsStatic) flags |= 8;
            sink += flags; Keep(p.Name); DescribeType(p.PropertyType);
        }
        foreach (FieldInfo f in t.GetFields())
        {
            if (!f.IsPublic || f.FieldType.IsGenericTypeDefinition) continue;
            sink += 5 | (f.IsInitOnly || f.IsLiteral ? 0 : 2) | (f.IsStatic ? 8 : 0);
            Keep(f.Name); DescribeType(f.FieldType);
        }
    }

    static void Events(string typeName)
    {
        Type t = Lookup(typeName);
        foreach (EventInfo e in t.GetEvents())
        {
            MethodInfo invoke = e.EventHandlerType.GetMethod("Invoke");
            if (invoke == null || invoke.IsGenericMethodDefinition) continue;
            Keep(e.Name); DescribeType(invoke.ReturnType);
            foreach (var p in invoke.GetParameters()) DescribeParameter(p);
        }
    }

    static void Run()
    {
        foreach (string name in ListClasses(Assembly.Load("mscorlib")))
        {
            Methods(name);
            Properties(name);
            Events(name);
        }
    }

    static int Main(string[] args)
    {
        int iterations = args.Length > 0 ? int.Parse(args[0]) : 5;
        Run(); // warm-up, as the benchmark library does
        var watch = Stopwatch.StartNew();
        for (int i = 0; i < iterations; ++i) Run();
        watch.Stop();
        Console.WriteLine("managed_ms_per_iteration {0:F2}", watch.Elapsed.TotalMilliseconds / iterations);
        return sink == 42 ? 1 : 0;
    }
}
