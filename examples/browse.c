/* Browse an assembly: its namespaces with their class counts, then the classes of one namespace with their
 * class flags.
 *
 *   browse [ASSEMBLY [NAMESPACE]]   (default: System.Xml from the assembly cache, namespace System.Xml.XPath)
 */
#include "example_host.h"

static QLAssembly g_systemXml = {
    u"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", NULL};

/* The display name as UTF-16; enough for the names this example is given. */
static char16_t* widen(const char* text, char16_t* out, size_t capacity) {
    size_t n = 0;
    for (; text[n] && n + 1 < capacity; ++n)
        out[n] = (unsigned char)text[n];
    out[n] = 0;
    return out;
}

static int sameText(const char16_t* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (*a != (unsigned char)*b) return 0;
    return *a == 0 && *b == 0;
}

int main(int argc, char** argv) {
    QLAppDomainSetup* dn = startLibrary();
    if (!dn) return 1;

    char16_t name[512];
    QLAssemblyInfo info = {g_systemXml.assemblyName, NULL, 0, NULL};
    if (argc > 1) info.assemblyName = widen(argv[1], name, sizeof name / sizeof name[0]);
    const char* wanted = argc > 2 ? argv[2] : "System.Xml.XPath";

    /* The host owns the record; the library fills numNamespaces and namespaces (flags 0: every public class
     * that is not a generic definition; QL_CLASS_CREATABLE would keep only creatable ones). */
    int32_t code = dn->DNListClassesInAssembly(&info, 0);
    if (code != QL_SUCCESS) {
        printf("DNListClassesInAssembly failed with code %d\n", (int)code); /* always QL_ERR_LIST_CLASSES */
        stopLibrary();
        return 1;
    }

    for (int32_t i = 0; i < info.numNamespaces; ++i) {
        const QLNamespaceInfo* ns = info.namespaces[i];
        printUtf16(ns->namespaceName); /* "NULL" for classes without a namespace */
        printf(": %d classes\n", (int)ns->numClasses);
    }
    for (int32_t i = 0; i < info.numNamespaces; ++i) {
        const QLNamespaceInfo* ns = info.namespaces[i];
        if (!sameText(ns->namespaceName, wanted)) continue;
        printf("\nclasses of %s:\n", wanted);
        for (int32_t j = 0; j < ns->numClasses; ++j) {
            int32_t flags = ns->classFlags[j];
            printf("  ");
            printUtf16(ns->classNames[j]);
            printf("%s%s%s\n", flags & QL_CLASS_CREATABLE ? " creatable" : "",
                   flags & QL_CLASS_INTERFACE ? " interface" : "",
                   flags & QL_CLASS_DEFAULT_CTOR ? " default-constructor" : "");
        }
    }

    /* The namespace data is the library's: it goes back through its own free entry. */
    dn->DNFreeNamespaceArray(info.namespaces, info.numNamespaces);
    info.namespaces = NULL;
    info.numNamespaces = 0;

    stopLibrary();
    return 0;
}
