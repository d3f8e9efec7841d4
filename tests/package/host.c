/* A host built from the installed files alone: it starts the runtime, makes the default domain's server,
 * reads the runtime version through the entry table and has the library answer in the host's memory. Exit
 * code 0 only when every step answered as documented. */
#include <qlrt/qlrt.h>
#include <quorlan110.h>

#include <stdio.h>
#include <string.h>

enum { kDomain = 1 };

static void printErrorText(LStrHandle text) {
    if (!text) return;
    fprintf(stderr, "  %.*s\n", (int)(*text)->cnt, (const char*)(*text)->str);
    DSDisposeHandle((UHandle)text);
}

static int containsText(LStrHandle text, const char* wanted) {
    size_t length = strlen(wanted);
    for (int32_t at = 0; at + (int32_t)length <= (*text)->cnt; ++at)
        if (memcmp((*text)->str + at, wanted, length) == 0) return 1;
    return 0;
}

/* A version is dotted decimal; anything else is a wrong answer, not text to print. */
static int narrowVersion(const char16_t* version, char* out, size_t capacity) {
    size_t n = 0;
    for (; version[n]; ++n) {
        char16_t c = version[n];
        if (n + 1 >= capacity || !((c >= u'0' && c <= u'9') || c == u'.')) return 0;
        out[n] = (char)c;
    }
    out[n] = '\0';
    return n > 0 && out[0] != '.';
}

int main(void) {
    int32_t code = DllEnsureInit();
    if (code != 0) {
        fprintf(stderr, "DllEnsureInit failed with %d\n", (int)code);
        return 1;
    }
    QLServer* server = QLCreateServer(NULL, NULL);
    if (!server) {
        fprintf(stderr, "QLCreateServer made no server\n");
        return 1;
    }
    QLAppDomainSetup setup;
    memset(&setup, 0, sizeof setup);
    LStrHandle error = NULL;
    code = QLInitializeServer(server, kDomain, &setup, &error);
    if (code != 0) {
        fprintf(stderr, "QLInitializeServer failed with %d\n", (int)code);
        printErrorText(error);
        return 1;
    }
    QLRTAttachDomain(kDomain, &setup);

    char16_t* version = NULL;
    code = setup.DNGetCLRVersion(&version);
    char text[64];
    if (code != 0 || !version || !narrowVersion(version, text, sizeof text)) {
        fprintf(stderr, "DNGetCLRVersion answered %d without a version\n", (int)code);
        return 1;
    }
    printf("runtime version %s\n", text);
    code = setup.DNFreeCLRVersion(&version);
    if (code != 0 || version) {
        fprintf(stderr, "DNFreeCLRVersion answered %d\n", (int)code);
        return 1;
    }

    /* An id never issued is refused with its text in a handle of the host's memory: the library has found
     * the host runtime among the loaded modules and bound its functions. */
    QLTypeInfo typeInfo;
    memset(&typeInfo, 0, sizeof typeInfo);
    code = setup.DNGetTypeInfoForObject(0x7FFFFFFF, &typeInfo, &error);
    if (code == 0 || !error || !containsText(error, "TARGET handle: 0x7FFFFFFF")) {
        fprintf(stderr, "DNGetTypeInfoForObject on an id never issued answered %d\n", (int)code);
        printErrorText(error);
        return 1;
    }
    DSDisposeHandle((UHandle)error);
    error = NULL;

    QLRTAttachDomain(kDomain, NULL);
    QLRTCounters counters = QLRTGetCounters();
    if (counters.rejected != 0 || counters.handles != 0) {
        fprintf(stderr, "the host saw %lld refused calls and %lld live handles\n",
                (long long)counters.rejected, (long long)counters.handles);
        return 1;
    }
    code = DllForceTerm();
    if (code != 0) {
        fprintf(stderr, "DllForceTerm failed with %d\n", (int)code);
        return 1;
    }
    return 0;
}
