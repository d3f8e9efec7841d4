// Type descriptions: names, assembly, flags, array rank and enumeration values.
#include "BrowseSupport.h"

#include "platform/Allocators.h"
#include "reflect/DNObjUtils.h"
#include "reflect/Reflection.h"

#include <gtest/gtest.h>

namespace {

using ql::DNObjUtils;
using qltest::text;

// Derives a type from another by a short word. Any word other than the first three, such as
// "generic", gives the first generic argument of the type; argument is used only as the rank of an
// array.
MonoObject* call(const char* method, MonoObject* type, std::int32_t argument = 0) {
    static const ql::mono::Method kByRef{"mscorlib", "System", "Type", "MakeByRefType()"};
    static const ql::mono::Method kPointer{"mscorlib", "System", "Type", "MakePointerType()"};
    static const ql::mono::Method kArray{"mscorlib", "System", "Type", "MakeArrayType(int)"};
    static const ql::mono::Method kArguments{"mscorlib", "System", "Type", "GetGenericArguments()"};
    std::string name = method;
    if (name == "byref") return kByRef.call(type);
    if (name == "pointer") return kPointer.call(type);
    if (name == "array") return kArray.call(type, argument);
    return ql::reflect::at(ql::reflect::array(kArguments, type), 0);
}

// A copy of a type record that outlives it. Texts that were null are held as "(null)", which keeps
// them apart from empty texts; the path checks depend on that difference.
struct Described {
    std::string typeName, assemblyName, assemblyPath, qualifiedName, elementType, elementAssembly;
    int flags, rank;
    bool hasEnum;
};

Described describe(MonoObject* type) {
    QLTypeInfo info{};
    DNObjUtils::FillTypeInfo(type, &info);
    // Everything is copied before FreeTypeInfo releases the record's strings. The checks after it
    // show that freeing also clears the pointers, so a record can be filled again.
    Described d{text(info.typeName),
                text(info.assemblyName),
                text(info.assemblyPath),
                text(info.assemblyQualifiedName),
                text(info.elementTypeName),
                text(info.elementAssemblyName),
                info.flags,
                info.arrayRank,
                info.enumInfo != nullptr};
    DNObjUtils::FreeTypeInfo(&info);
    EXPECT_EQ(info.typeName, nullptr);
    EXPECT_EQ(info.enumInfo, nullptr);
    return d;
}

TEST(TypeInfo, FlagsNamesAndPathsOfEachKindOfType) {
    qltest::LeakCheck leaks;
    qltest::InDefaultDomain domain;
    const std::string fixture = "BrowseFixture, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null";
    const std::string core = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
    MonoObject* int32 = ql::mono::typeObject(mono_get_int32_class());
    MonoObject* color = qltest::fixtureType("Browse.Color");
    MonoObject* disposable = qltest::frameworkType("System.IDisposable");

    // A by-reference type is described as the type it refers to, here plain System.Int32, with bit
    // 16 added.
    Described byRef = describe(call("byref", int32));
    EXPECT_EQ(byRef.typeName, "System.Int32");
    EXPECT_EQ(byRef.assemblyName, core);
    // Bit 32 marks an assembly from the cache. It is masked out because the test does not fix
    // whether mscorlib comes from there; the next check only requires that the bit and the empty
    // path go together.
    EXPECT_EQ(byRef.flags & ~32, 16);
    EXPECT_EQ(byRef.assemblyPath == "", (byRef.flags & 32) != 0)
        << "a cache assembly's path is the empty text";
    EXPECT_NE(byRef.assemblyPath, "(null)");

    Described uri = describe(qltest::frameworkType(
        "System.Uri, System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"));
    EXPECT_EQ(uri.flags, 32);
    EXPECT_EQ(uri.assemblyPath, "");
    EXPECT_EQ(uri.qualifiedName,
              "System.Uri, System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");

    // The name, rank and flag 2 describe the array, while the enumeration data is that of its
    // element type. The enumeration flag 1 is not passed on to the array.
    Described grid = describe(call("array", color, 2));
    EXPECT_EQ(grid.typeName, "Browse.Color[,]");
    EXPECT_EQ(grid.flags, 2);
    EXPECT_EQ(grid.rank, 2);
    EXPECT_EQ(grid.elementType, "Browse.Color");
    EXPECT_EQ(grid.elementAssembly, fixture);
    EXPECT_EQ(grid.assemblyPath, qltest::fixturePath("BrowseFixture.dll"));
    EXPECT_TRUE(grid.hasEnum);

    Described plain = describe(color);
    EXPECT_EQ(plain.flags, 1);
    EXPECT_EQ(plain.rank, 0);
    // A type without elements has a null element name, not an empty one.
    EXPECT_EQ(plain.elementType, "(null)");

    Described iface = describe(disposable);
    EXPECT_EQ(iface.flags & ~32, 4);
    Described ifaces = describe(call("array", disposable, 1));
    // An array of interfaces has its own flag, 8, in place of both the array flag 2 and the
    // interface flag 4.
    EXPECT_EQ(ifaces.flags & ~32, 8);
    EXPECT_EQ(ifaces.rank, 1);

    Described pointer = describe(call("pointer", int32));
    // A pointer has an element type like an array, but rank 0 and neither array flag, so the
    // element name alone does not tell that a type is an array.
    EXPECT_EQ(pointer.elementType, "System.Int32");
    EXPECT_EQ(pointer.rank, 0);
    EXPECT_EQ(pointer.flags & (2 | 8), 0);

    // A generic parameter has no full name in the runtime, so both names stay null, yet its
    // assembly is that of the type declaring it.
    Described parameter = describe(call("generic", qltest::fixtureType("Browse.Generic`1")));
    EXPECT_EQ(parameter.typeName, "(null)");
    EXPECT_EQ(parameter.qualifiedName, "(null)");
    EXPECT_EQ(parameter.assemblyName, fixture);
    leaks.expectNoLeaks();
}

TEST(TypeInfo, EnumerationsCarryTheirNamesAndValues) {
    qltest::LeakCheck leaks;
    qltest::InDefaultDomain domain;
    // One record serves the whole test. Each description has to be freed, or has to fail, before
    // the next one is written into it.
    QLTypeInfo info{};
    DNObjUtils::FillTypeInfo(qltest::fixtureType("Browse.Color"), &info);
    ASSERT_NE(info.enumInfo, nullptr);
    EXPECT_EQ(text(info.enumInfo->underlyingTypeName), "System.Int32");
    ASSERT_EQ(info.enumInfo->numItems, 3);
    std::vector<std::pair<std::string, std::int64_t>> items;
    for (int i = 0; i < 3; ++i)
        items.emplace_back(text(info.enumInfo->itemNames[i]), info.enumInfo->itemValues[i]);
    // Blue is 40 rather than 3, so the test would notice values taken from the position instead of
    // the constant.
    EXPECT_EQ(items,
              (std::vector<std::pair<std::string, std::int64_t>>{{"Red", 1}, {"Green", 2}, {"Blue", 40}}));
    DNObjUtils::FreeTypeInfo(&info);

    DNObjUtils::FillTypeInfo(qltest::fixtureType("Browse.Bits"), &info);
    EXPECT_EQ(text(info.enumInfo->underlyingTypeName), "System.Byte");
    DNObjUtils::FreeTypeInfo(&info);

    DNObjUtils::FillTypeInfo(qltest::fixtureType("Browse.Empty"), &info);
    ASSERT_NE(info.enumInfo, nullptr);
    EXPECT_EQ(info.enumInfo->numItems, 0);
    // An enumeration without items still gets both arrays. Only a type that is no enumeration has
    // a null enumInfo.
    EXPECT_NE(info.enumInfo->itemNames, nullptr);
    EXPECT_NE(info.enumInfo->itemValues, nullptr);
    DNObjUtils::FreeTypeInfo(&info);

    // A value beyond the signed 64-bit range fails the whole description and leaves nothing behind.
    try {
        // itemValues are compared as signed 64-bit numbers, so the largest value that fits is
        // 2^63-1.
        DNObjUtils::FillTypeInfo(qltest::fixtureType("Browse.Wide"), &info);
        ADD_FAILURE() << "an unsigned value above 2^63-1 must fail";
    } catch (const ql::mono::ManagedException& failure) {
        EXPECT_EQ(ql::mono::typeNameOf(failure.object()), u"System.OverflowException");
    }
    // The failed call has cleared the record itself, so nothing is freed here before it is used
    // again.
    EXPECT_EQ(info.typeName, nullptr);
    EXPECT_EQ(info.enumInfo, nullptr);

    // Running out of memory for the enumeration record does the same.
    ql::alloc::failNextAllocations(ql::alloc::Family::CrtHeap, 1);
    try {
        DNObjUtils::FillTypeInfo(qltest::fixtureType("Browse.Color"), &info);
        ADD_FAILURE() << "the enumeration record cannot be allocated";
    } catch (const ql::mono::ManagedException& failure) {
        EXPECT_EQ(ql::mono::typeNameOf(failure.object()), u"System.OutOfMemoryException");
    }
    // Clears the failure in case it was not used up, so that it cannot reach later allocations.
    ql::alloc::failNextAllocations(ql::alloc::Family::CrtHeap, 0);
    EXPECT_EQ(info.assemblyName, nullptr);
    leaks.expectNoLeaks();
}

} // namespace
