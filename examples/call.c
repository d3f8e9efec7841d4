/* Create objects and call them: a StringBuilder; an XmlDocument queried with XPath; a static call with an out
 * argument; and a failing call whose error is handled and printed.
 *
 * The call arrays of DNInvokeMethod have one entry per parameter plus entry 0, the return slot: its type
 * names the return type (System.Void for none), its flag is not read, and its id is replaced by the result's
 * (0 for void or null). Argument entries carry the parameter's type, its flag from the member listing
 * (QL_PARAM_IN, or QL_PARAM_OUT for an out or ref parameter) and an object id. */
#include "example_host.h"

static QLAssembly g_mscorlib = {u"mscorlib", NULL};
static QLAssembly g_systemXml = {
    u"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", NULL};

/* Prints the text of a .NET string and closes its id. */
static void printString(QLAppDomainSetup* dn, const char* label, int32_t* id) {
    char* text = takeString(dn, id);
    printf("%s: %s\n", label, text ? text : "(no text)");
    free(text);
}

/* StringBuilder: new, Append(string) twice, ToString(). */
static int stringBuilder(QLAppDomainSetup* dn) {
    LStrHandle error = NULL;
    int32_t builder = 0;
    /* No constructor arguments: the arrays may be null. The new object's id lands in builder. */
    int32_t code = dn->DNCreateInstanceInDomain(0, &g_mscorlib, u"System.Text.StringBuilder", 0, NULL, NULL,
                                                &builder, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNCreateInstanceInDomain", code, &error);
        return 1;
    }
    const char* pieces[] = {"hello, ", "world"};
    for (int i = 0; i < 2; ++i) {
        int32_t piece = 0;
        if (newString(dn, pieces[i], &piece) != QL_SUCCESS) return 1;
        QLAssembly* assemblies[2] = {&g_mscorlib, &g_mscorlib};
        const char16_t* types[2] = {u"System.Text.StringBuilder", u"System.String"}; /* returns itself */
        int32_t flags[2] = {0, QL_PARAM_IN};
        int32_t ids[2] = {0, piece};
        code = dn->DNInvokeMethod(QL_INVOKE_INSTANCE, &g_mscorlib, u"System.Text.StringBuilder", builder,
                                  u"Append", 2, assemblies, types, flags, ids, &error);
        if (code != QL_SUCCESS) {
            printFailure("DNInvokeMethod Append", code, &error);
            return 1;
        }
        /* ids[0] is a new id of the same builder, ids[1] still the argument's: both are this host's. */
        dn->DNCloseInstance(ids[0], 0);
        dn->DNCloseInstance(piece, 0);
    }
    QLAssembly* assemblies[1] = {&g_mscorlib};
    const char16_t* types[1] = {u"System.String"};
    int32_t flags[1] = {0};
    int32_t ids[1] = {0};
    code = dn->DNInvokeMethod(QL_INVOKE_INSTANCE, &g_mscorlib, u"System.Text.StringBuilder", builder,
                              u"ToString", 1, assemblies, types, flags, ids, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNInvokeMethod ToString", code, &error);
        return 1;
    }
    printString(dn, "StringBuilder", &ids[0]);
    dn->DNCloseInstance(builder, 0);
    return 0;
}

/* XmlDocument: LoadXml(text), SelectSingleNode(xpath), then the node's InnerText property. */
static int xmlQuery(QLAppDomainSetup* dn) {
    LStrHandle error = NULL;
    int32_t document = 0;
    int32_t code = dn->DNCreateInstanceInDomain(0, &g_systemXml, u"System.Xml.XmlDocument", 0, NULL, NULL,
                                                &document, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNCreateInstanceInDomain", code, &error);
        return 1;
    }
    int32_t xml = 0, xpath = 0;
    if (newString(dn, "<list><item id='1'>first</item><item id='2'>second</item></list>", &xml) !=
            QL_SUCCESS ||
        newString(dn, "//item[@id='2']", &xpath) != QL_SUCCESS)
        return 1;

    QLAssembly* assemblies[2] = {&g_mscorlib, &g_mscorlib};
    const char16_t* loadTypes[2] = {u"System.Void", u"System.String"};
    int32_t flags[2] = {0, QL_PARAM_IN};
    int32_t loadIds[2] = {0, xml};
    code = dn->DNInvokeMethod(QL_INVOKE_INSTANCE, &g_systemXml, u"System.Xml.XmlDocument", document,
                              u"LoadXml", 2, assemblies, loadTypes, flags, loadIds, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNInvokeMethod LoadXml", code, &error);
        return 1;
    }

    /* The return type lives in System.Xml: each entry names its own assembly. */
    QLAssembly* selectAssemblies[2] = {&g_systemXml, &g_mscorlib};
    const char16_t* selectTypes[2] = {u"System.Xml.XmlNode", u"System.String"};
    int32_t selectIds[2] = {0, xpath};
    code =
        dn->DNInvokeMethod(QL_INVOKE_INSTANCE, &g_systemXml, u"System.Xml.XmlDocument", document,
                           u"SelectSingleNode", 2, selectAssemblies, selectTypes, flags, selectIds, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNInvokeMethod SelectSingleNode", code, &error);
        return 1;
    }
    int32_t node = selectIds[0];

    /* A property get: the value slot's incoming id (0 here) is overwritten, not released. */
    int32_t text = 0;
    code = dn->DNInvokeProperty(QL_INVOKE_INSTANCE, &g_systemXml, u"System.Xml.XmlNode", node, u"InnerText",
                                &text, &g_mscorlib, u"System.String", 1, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNInvokeProperty InnerText", code, &error);
        return 1;
    }
    printString(dn, "XPath //item[@id='2']", &text);

    dn->DNCloseInstance(node, 0);
    dn->DNCloseInstance(xml, 0);
    dn->DNCloseInstance(xpath, 0);
    dn->DNCloseInstance(document, 0);
    return 0;
}

/* Int32.TryParse(string, out int): a static call (target 0) whose second parameter is an out parameter. */
static int staticWithOut(QLAppDomainSetup* dn) {
    LStrHandle error = NULL;
    int32_t input = 0;
    if (newString(dn, "1234", &input) != QL_SUCCESS) return 1;
    QLAssembly* assemblies[3] = {&g_mscorlib, &g_mscorlib, &g_mscorlib};
    /* An out or ref parameter is named by its by-reference type, as the member listing shows it. */
    const char16_t* types[3] = {u"System.Boolean", u"System.String", u"System.Int32&"};
    int32_t flags[3] = {0, QL_PARAM_IN, QL_PARAM_OUT};
    int32_t ids[3] = {0, input, 0};
    int32_t code = dn->DNInvokeMethod(QL_INVOKE_STATIC, &g_mscorlib, u"System.Int32", 0, u"TryParse", 3,
                                      assemblies, types, flags, ids, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNInvokeMethod TryParse", code, &error);
        return 1;
    }
    /* ids[0] holds the result and ids[2] the out value, both new ids; ids[1] is still input. */
    uint8_t parsed = 0;
    int32_t value = 0;
    IqlTypeDescriptor* boolean = QLRTTypeNew(QL_TYPE_BOOLEAN, QLRT_ALIGN_NATURAL);
    IqlTypeDescriptor* i32 = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    code = dn->DNConvertToQLType(&ids[0], &parsed, boolean, 1, &error);
    if (code == QL_SUCCESS) code = dn->DNConvertToQLType(&ids[2], &value, i32, 1, &error);
    boolean->lpVtbl->Release(boolean);
    i32->lpVtbl->Release(i32);
    if (code != QL_SUCCESS) {
        printFailure("DNConvertToQLType", code, &error);
        return 1;
    }
    printf("Int32.TryParse(\"1234\"): %s, out %d\n", parsed ? "true" : "false", (int)value);
    dn->DNCloseInstance(input, 0);
    return 0;
}

/* Int32.Parse("oops") throws: the entry answers QL_ERR_DOTNET_EXCEPTION with the exception in the text, and
 * the call arrays keep what the host passed. */
static int handledError(QLAppDomainSetup* dn) {
    LStrHandle error = NULL;
    int32_t input = 0;
    if (newString(dn, "oops", &input) != QL_SUCCESS) return 1;
    QLAssembly* assemblies[2] = {&g_mscorlib, &g_mscorlib};
    const char16_t* types[2] = {u"System.Int32", u"System.String"};
    int32_t flags[2] = {0, QL_PARAM_IN};
    int32_t ids[2] = {0, input};
    int32_t code = dn->DNInvokeMethod(QL_INVOKE_STATIC, &g_mscorlib, u"System.Int32", 0, u"Parse", 2,
                                      assemblies, types, flags, ids, &error);
    if (code == QL_ERR_DOTNET_EXCEPTION) {
        /* The text is in a handle of this host's memory: print it, then dispose of it. */
        printFailure("Int32.Parse(\"oops\")", code, &error);
    } else {
        printf("Int32.Parse(\"oops\") answered %d\n", (int)code);
        return 1;
    }
    dn->DNCloseInstance(input, 0);
    return 0;
}

int main(void) {
    QLAppDomainSetup* dn = startLibrary();
    if (!dn) return 1;
    int failed = stringBuilder(dn) || xmlQuery(dn) || staticWithOut(dn) || handledError(dn);
    stopLibrary();
    return failed;
}
