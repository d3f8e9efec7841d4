// Entry points through which the host browses .NET: each checks its pointers, loads what the host records
// name, calls one browsing service and answers with its reply kind; a list entry that fails releases its
// partial list itself.
#include "EntryAdapter.h"

#include "core/NameLimits.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"
#include "reflect/DNReflect.h"
#include "reflect/Reflection.h"

#include <mono/metadata/appdomain.h>

namespace ql::entry {
namespace {

using Slot = DNObjUtils::Slot;

// Whether the loaded assembly differs from the one the host asked for.
bool isDifferentAssembly(const QLAssembly& request, MonoObject* loaded) {
    // A null slot skips that part of the name: here only the version and culture are parsed out,
    // since the simple name and the key take no part in the comparison.
    Slot wantedVersion, wantedCulture;
    DNObjUtils::ParseAssemblyName(viewOf(request.assemblyName), nullptr, &wantedVersion, &wantedCulture,
                                  nullptr);
    // A request that names no version cannot be confirmed as met, so it counts as different before
    // the loaded assembly is even read.
    if (!wantedVersion) return true;
    Slot version, culture;
    DNObjUtils::ParseAssemblyName(reflect::text(reflect::kAssemblyFullName, loaded), nullptr, &version,
                                  &culture, nullptr);
    if (!reflect::equalsIgnoringCase(wantedVersion, version)) return true;
    if (!reflect::equalsIgnoringCase(wantedCulture, culture)) return true;
    bool fromCache = reflect::flag(reflect::kAssemblyGlobalAssemblyCache, loaded);
    // A path in the request means a file outside the global cache is expected, and no path means
    // the cache is. A request for "C:\app\a.dll" answered from the cache is therefore different,
    // and so is a request without a path answered from a file.
    if (request.assemblyPath && fromCache) return true;
    if (!request.assemblyPath && !fromCache) return true;
    // With a path, this point is reached only for an assembly loaded from outside the cache, so
    // its file path is worth comparing; without one, the cache flag has already settled the
    // matter.
    if (request.assemblyPath && !reflect::equalsIgnoringCase(std::u16string(viewOf(request.assemblyPath)),
                                                             DNObjUtils::GetAssemblyPath(loaded)))
        return true;
    return false;
}

// The toolbox image of a type: its ToolboxBitmapAttribute (inherited ones included), else the image
// resource beside the type, else the default control image.
MonoObject* toolboxImage(MonoObject* type) {
    static const mono::Method kGetCustomAttributes{"mscorlib", "System.Reflection", "MemberInfo",
                                                   "GetCustomAttributes(System.Type,bool)"};
    static const mono::Method kGetImage{"System.Drawing", "System.Drawing", "ToolboxBitmapAttribute",
                                        "GetImage(System.Type)"};
    static const mono::Method kFromResource{"System.Drawing", "System.Drawing", "ToolboxBitmapAttribute",
                                            "GetImageFromResource(System.Type,string,bool)"};
    MonoObject* attributeType =
        reflect::frameworkType("System.Drawing", "System.Drawing", "ToolboxBitmapAttribute");
    // The type object is itself the MemberInfo the call runs on. The final argument asks for
    // inherited attributes, so a control without its own bitmap shows that of its base class.
    auto* attributes =
        reinterpret_cast<MonoArray*>(kGetCustomAttributes.call(type, attributeType, MonoBoolean{1}));
    // Only the first attribute found is used. GetImageFromResource is static, hence the null
    // target, and its null image name makes it derive the resource name from the type; the last
    // argument asks for the small image.
    MonoObject* image =
        reflect::length(attributes) > 0
            ? kGetImage.call(reflect::at(attributes, 0), type)
            : kFromResource.call(nullptr, type, static_cast<MonoString*>(nullptr), MonoBoolean{0});
    // Reached from either branch, so an attribute whose image cannot be produced also ends with
    // the default. The type passed here is Control, because the resource is searched for beside
    // the type given. The result can still be null, which the caller must handle.
    if (!image) {
        MonoObject* control =
            reflect::frameworkType("System.Windows.Forms", "System.Windows.Forms", "Control");
        image = kFromResource.call(nullptr, control, mono::str(u"DefaultControl.bmp"), MonoBoolean{0});
    }
    return image;
}

// Expects a non-null image. GetHicon creates a new icon handle that the garbage collector does not
// manage, so whoever receives it has to destroy it.
HICON iconOf(MonoObject* image) {
    static const mono::Method kBitmapFromImage{"System.Drawing", "System.Drawing", "Bitmap",
                                               ".ctor(System.Drawing.Image)"};
    static const mono::Method kGetHicon{"System.Drawing", "System.Drawing", "Bitmap", "GetHicon()"};
    MonoClass* bitmapClass = kGetHicon.owner();
    MonoObject* bitmap = image;
    // GetHicon exists only on Bitmap. An image that is one already is used as it stands, while
    // another kind, such as a metafile, is first drawn into a new Bitmap.
    if (!mono_object_isinst(image, bitmapClass)) {
        // mono_object_new only allocates the object; the constructor call that follows must run
        // before the bitmap is used.
        bitmap = mono_object_new(mono_domain_get(), bitmapClass);
        kBitmapFromImage.call(bitmap, image);
    }
    // The managed call returns a boxed IntPtr, which unboxes as a plain pointer.
    return mono::unbox<void*>(kGetHicon.call(bitmap));
}

} // namespace

std::int32_t DNDiscoverAssembly(CrossDomainServer& server, QLAssembly* qlAssemblyIn,
                                QLAssembly* qlAssemblyOut, std::int32_t* pIsDifferentAssembly) noexcept {
    // Only the out-parameters are checked here. A null input record raises in GetAssembly, before
    // the comparison further down dereferences it.
    if (!qlAssemblyOut || !pIsDifferentAssembly) return QL_ERR_INVALID_ARGUMENT;
    return replyCode(server, [&] {
        MonoObject* loaded = server.GetAssembly(qlAssemblyIn);
        // The output record is filled before the comparison runs, so a failure there has something
        // to release. A failure in this call or the one before it does not pass through the
        // release below.
        DNReflect::GetAssembly(loaded, qlAssemblyOut);
        try {
            *pIsDifferentAssembly = isDifferentAssembly(*qlAssemblyIn, loaded) ? 1 : 0;
        } catch (...) {
            DNReflect::FreeAssembly(qlAssemblyOut); // no half answer stays with the host
            throw;
        }
    });
}

// Reads the identity out of the file's manifest without loading the assembly into the domain. The
// full name comes back as a BSTR, and failures are mapped by the second callback instead of a
// fixed code.
std::int32_t DNLookupAssemblyName(CrossDomainServer& server, const char16_t* absolutePath, char16_t** pBstr,
                                  LStr*** errStrOut) noexcept {
    if (!absolutePath || !pBstr) return QL_ERR_INVALID_ARGUMENT;
    static const mono::Method kGetAssemblyName{"mscorlib", "System.Reflection", "AssemblyName",
                                               "GetAssemblyName(string)"};
    static const mono::Method kFullName{"mscorlib", "System.Reflection", "AssemblyName", "get_FullName()"};
    return runEntry(
        server,
        [&] {
            MonoObject* name =
                kGetAssemblyName.call(nullptr, mono::str(NameLimits::checkedAssemblyPath(absolutePath)));
            // The result is stored only after both managed calls have succeeded, so a failure in
            // either leaves the host's pointer as it was.
            auto* fullName = reinterpret_cast<MonoString*>(kFullName.call(name));
            *pBstr = DNObjUtils::ToBSTR(mono::toU16(fullName));
        },
        [errStrOut](const std::exception_ptr& failure) noexcept {
            // A missing file is 1589 and anything else 2, unless an error object carries its own code.
            std::int32_t result = QL_ERR_NO_ERROR_OBJECT;
            // The exception is thrown again only to learn its type. The catch-all is needed
            // because the callback is noexcept: an escaping exception would end the process.
            try {
                std::rethrow_exception(failure);
            } catch (const mono::ManagedException& managed) {
                // The type name is compared exactly, so an exception class derived from
                // FileNotFoundException keeps the general code.
                if (mono::typeNameOf(managed.object()) == u"System.IO.FileNotFoundException")
                    result = QL_ERR_ASSEMBLY_NOT_LOADABLE;
            } catch (...) {
            }
            // Comes last so that an error object's own code overrides the one chosen above. The
            // error text is written only on this path; without an error object errStrOut is left
            // alone.
            if (auto error = DNError::DNErrorFromException(failure))
                result = DNError::ExtractErrorMsg(*error, errStrOut);
            return result;
        });
}

std::int32_t DNFreeAssembly(CrossDomainServer& server, QLAssembly* pAssembly) noexcept {
    // Nothing to free counts as success, and the answer is given without calling into the server.
    // The other release entries follow the same rule.
    if (!pAssembly) return 0;
    return replyCode(server, [&] { DNReflect::FreeAssembly(pAssembly); });
}

std::int32_t DNListAssembliesInGAC(CrossDomainServer& server, QLAssemblyList** ppAssemblyList) noexcept {
    if (!ppAssemblyList) return QL_ERR_INVALID_ARGUMENT;
    *ppAssemblyList = nullptr;
    // The reply is an argument of withListCleanup, so the listing has finished before cleanup is
    // considered. If the listing throws, the assignment never happens and the pointer keeps the
    // null set above.
    return withListCleanup(replyCode(server, [&] { *ppAssemblyList = DNReflect::ListGACAssemblies(); }),
                           ppAssemblyList, [&] { DNReflect::FreeAssemblyList(ppAssemblyList); });
}

std::int32_t DNListAllLoadedAssemblies(CrossDomainServer& server,
                                       QLAssemblyInfoForDisplayList** ppAssemList) noexcept {
    if (!ppAssemList) return QL_ERR_INVALID_ARGUMENT;
    *ppAssemList = nullptr;
    return withListCleanup(replyCode(server, [&] { *ppAssemList = DNReflect::ListAllLoadedAssemblies(); }),
                           ppAssemList, [&] { DNReflect::FreeAssemblyInfoForDisplayList(ppAssemList); });
}

std::int32_t DNGetReferencedAssemblies(CrossDomainServer& server, QLAssembly* assembly,
                                       QLAssemblyList** ppAssemblyList) noexcept {
    if (!ppAssemblyList) return QL_ERR_INVALID_ARGUMENT;
    *ppAssemblyList = nullptr;
    return withListCleanup(replyCode(server,
                                     [&] {
                                         // The assembly is loaded if it is not in the domain's
                                         // memo yet; a null record raises here and leaves the list
                                         // null.
                                         MonoObject* loaded = server.GetAssembly(assembly);
                                         *ppAssemblyList = DNReflect::GetReferencedAssemblies(loaded);
                                     }),
                           ppAssemblyList, [&] { DNReflect::FreeAssemblyList(ppAssemblyList); });
}

std::int32_t DNListClassesInAssembly(CrossDomainServer& server, QLAssemblyInfo* pAsmInfo,
                                     std::int32_t flags) noexcept {
    // One record serves both steps: its name and path select the assembly, then the same record
    // goes to ListNameSpaces. A null record raises in GetAssembly, so the second step never sees
    // it.
    return replyFixed(server, QL_ERR_LIST_CLASSES, [&] {
        MonoObject* assembly = server.GetAssembly(pAsmInfo);
        DNReflect::ListNameSpaces(assembly, flags, pAsmInfo);
    });
}

std::int32_t DNGetClassInfo(CrossDomainServer& server, QLAssembly* qlAssembly, const char16_t* typeName,
                            QLClassInfo* pClassInfo) noexcept {
    return replyCode(server, [&] {
        // The lookup precedes the check of the out-parameter, so when both are bad the host gets
        // the lookup's error.
        MonoObject* type = server.GetType(qlAssembly, typeName);
        if (!pClassInfo)
            throw DNError(QL_ERR_INVALID_ARGUMENT); // the service would describe nothing and succeed
        DNReflect::GetClassInfoForType(type, pClassInfo);
    });
}

// The three member lists share their shape: clear the out-parameter, look the type up, build, and on any
// failure release the partial list and answer the fixed code. A null out-parameter gets the fixed code.
template <typename List, typename Build, typename Release>
std::int32_t listMembers(CrossDomainServer& server, std::int32_t failureCode, QLAssembly* qlAssembly,
                         const char16_t* typeName, List** out, Build build, Release release) noexcept {
    if (!out) return failureCode;
    *out = nullptr;
    return withListCleanup(replyFixed(server, failureCode,
                                      [&] {
                                          // The lookup runs inside the callback so that an unknown
                                          // type is answered with the list's fixed code too, not
                                          // with the code of the lookup.
                                          MonoObject* type = server.GetType(qlAssembly, typeName);
                                          // The builder gets the host's own pointer instead of
                                          // returning a list, so whatever it has stored there
                                          // before failing can be reached by the release.
                                          build(type, out);
                                      }),
                           out, [&] { release(*out); });
}

std::int32_t DNListMethodsInClass(CrossDomainServer& server, QLAssembly* qlAssembly, const char16_t* typeName,
                                  QLMethList** ppMethodList, std::int32_t bLoadMeths) noexcept {
    // The lambda fits the three-argument service to the two-argument builder that listMembers
    // calls, and turns any non-zero flag into true.
    return listMembers(
        server, QL_ERR_LIST_METHODS, qlAssembly, typeName, ppMethodList,
        [bLoadMeths](MonoObject* type, QLMethList** out) {
            DNReflect::ListMethodsInClass(type, out, bLoadMeths != 0);
        },
        DNReflect::FreeMethodList);
}

std::int32_t DNFreeAssemblyList(CrossDomainServer& server, QLAssemblyList** ppAssemblyList) noexcept {
    // Both levels are checked: a null list behind a valid pointer is also finished work.
    if (!ppAssemblyList || !*ppAssemblyList) return 0;
    return replyCode(server, [&] { DNReflect::FreeAssemblyList(ppAssemblyList); });
}

std::int32_t DNFreeAssemblyInfoForDisplayList(CrossDomainServer& server,
                                              QLAssemblyInfoForDisplayList** ppAssemList) noexcept {
    if (!ppAssemList || !*ppAssemList) return 0;
    return replyCode(server, [&] { DNReflect::FreeAssemblyInfoForDisplayList(ppAssemList); });
}

std::int32_t DNFreeNamespaceArray(CrossDomainServer& server, QLNamespaceInfo** ppNameSpaceArray,
                                  std::int32_t numElems) noexcept {
    if (!ppNameSpaceArray) return 0;
    // The element count comes from the host and must be the one belonging to this array. A null
    // array behind a valid pointer is passed on, unlike in the two list releases above.
    return replyCode(server, [&] { DNReflect::FreeNamespaceArray(ppNameSpaceArray, numElems); });
}

std::int32_t DNFreeQLClassInfo(CrossDomainServer& server, QLClassInfo* pClassInfo) noexcept {
    if (!pClassInfo) return 0;
    return replyCode(server, [&] { DNReflect::FreeClassInfo(pClassInfo); });
}

std::int32_t DNFreeQLMethList(CrossDomainServer& server, QLMethList* pMethodList) noexcept {
    if (!pMethodList) return 0;
    return replyCode(server, [&] { DNReflect::FreeMethodList(pMethodList); });
}

std::int32_t DNListPropsInClass(CrossDomainServer& server, QLAssembly* qlAssembly, const char16_t* typeName,
                                QLPropList** ppPropList) noexcept {
    return listMembers(server, QL_ERR_LIST_PROPERTIES, qlAssembly, typeName, ppPropList,
                       DNReflect::ListPropsInClass, DNReflect::FreePropertyList);
}

std::int32_t DNFreeQLPropList(CrossDomainServer& server, QLPropList* pPropList) noexcept {
    if (!pPropList) return 0;
    return replyCode(server, [&] { DNReflect::FreePropertyList(pPropList); });
}

std::int32_t DNListEventsInClass(CrossDomainServer& server, QLAssembly* qlAssembly, const char16_t* typeName,
                                 QLEventList** ppEventList) noexcept {
    return listMembers(server, QL_ERR_LIST_EVENTS, qlAssembly, typeName, ppEventList,
                       DNReflect::ListEventsInClass, DNReflect::FreeEventList);
}

std::int32_t DNFreeQLEventList(CrossDomainServer& server, QLEventList* pEventList) noexcept {
    if (!pEventList) return 0;
    return replyCode(server, [&] { DNReflect::FreeEventList(pEventList); });
}

// Asks whether a parent variable could hold a child, which is wider than inheritance: a type
// inherits from itself here, and a class from each interface it implements. With String as child
// and Object as parent the answer is 1; swapped, it is 0.
std::int32_t DNClassInheritsFrom(CrossDomainServer& server, QLAssembly* childAssembly,
                                 const char16_t* childTypeName, QLAssembly* parentAssembly,
                                 const char16_t* parentTypeName, std::int32_t* retval) noexcept {
    return replyCode(server, [&] {
        // The child is looked up first, so its error is the one reported when neither type can be
        // found. The result pointer is checked only after both lookups.
        MonoObject* child = server.GetType(childAssembly, childTypeName);
        MonoObject* parent = server.GetType(parentAssembly, parentTypeName);
        if (!retval) throw DNError(QL_ERR_INVALID_ARGUMENT);
        *retval = reflect::flag(reflect::kTypeIsAssignableFrom, parent, child) ? 1 : 0;
    });
}

std::int32_t DNGetIconForType(CrossDomainServer& server, QLAssembly* qlAssembly, const char16_t* typeName,
                              HICON* phIcon, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        MonoObject* type = server.GetType(qlAssembly, typeName);
        if (!phIcon) throw DNError(QL_ERR_INVALID_ARGUMENT);
        // Having no image at all is not an error: the host then gets a null icon with a successful
        // reply.
        MonoObject* image = toolboxImage(type);
        *phIcon = image ? iconOf(image) : nullptr;
    });
}

} // namespace ql::entry
