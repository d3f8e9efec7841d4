/* What every example shares: starting the library with the reference host runtime, and the few conversions
 * between C text and .NET strings that a host makes all the time. Copy what you need.
 *
 * Build one example from an installed prefix:
 *   cc -std=c11 browse.c -o browse $(pkg-config --cflags --libs quorlan110 qlrt) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir quorlan110)
 * (the rpath lets the program find the libraries without LD_LIBRARY_PATH when the prefix is not a system
 * one), or with CMake: find_package(quorlan110 11 REQUIRED) and quorlan110::quorlan110 quorlan110::qlrt. */
#ifndef EXAMPLE_HOST_H
#define EXAMPLE_HOST_H

#include <qlrt/qlrt.h>
#include <quorlan110.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The number this host gives its one domain; it comes back in every event record. */
enum { kDomain = 1 };

/* Prints what an entry answered, with its error text, and gives the text's handle back to the host memory
 * it came from. Every entry with an errStrOut writes the text only on failure; on success the handle is left
 * as it was. */
static inline void printFailure(const char* what, int32_t code, LStrHandle* error) {
    printf("%s failed with code %d", what, (int)code);
    if (*error) {
        printf(": %.*s", (int)(**error)->cnt, (const char*)(**error)->str);
        DSDisposeHandle((UHandle)*error);
        *error = NULL;
    }
    printf("\n");
}

/* Starts the runtime, makes the default domain's server and fills the entry table. The reference host is
 * told the table so that releasing a cookie also closes the object id behind it. Null on failure. */
static inline QLAppDomainSetup* startLibrary(void) {
    static QLAppDomainSetup setup;
    int32_t code = DllEnsureInit();
    if (code != QL_SUCCESS) {
        fprintf(stderr, "DllEnsureInit failed with code %d\n", (int)code);
        return NULL;
    }
    QLServer* server = QLCreateServer(NULL, NULL);
    if (!server) {
        fprintf(stderr, "QLCreateServer made no server\n");
        return NULL;
    }
    LStrHandle error = NULL;
    code = QLInitializeServer(server, kDomain, &setup, &error);
    if (code != QL_SUCCESS) {
        printFailure("QLInitializeServer", code, &error);
        return NULL;
    }
    QLRTAttachDomain(kDomain, &setup);
    return &setup;
}

/* Ends the runtime; no entry may be called afterwards (they would answer QL_ERR_DOTNET_EXCEPTION). */
static inline void stopLibrary(void) {
    QLRTAttachDomain(kDomain, NULL);
    DllForceTerm();
}

/* A .NET System.String made from UTF-8 text: the host string goes in, a new object id comes out, owned by
 * this host until DNCloseInstance. The host string stays the host's. */
static inline int32_t newString(QLAppDomainSetup* dn, const char* text, int32_t* id) {
    int32_t length = (int32_t)strlen(text);
    LStrHandle string = (LStrHandle)DSNewHandle((uint32_t)(sizeof(int32_t) + (size_t)length));
    if (!string) return QLRT_ERR_MEMORY;
    (*string)->cnt = length;
    memcpy((*string)->str, text, (size_t)length);
    IqlTypeDescriptor* td = QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL);
    LStrHandle error = NULL;
    int32_t code = dn->DNConvertToDNType(&string, td, NULL, NULL, id, &error);
    if (code != QL_SUCCESS) printFailure("DNConvertToDNType", code, &error);
    td->lpVtbl->Release(td);
    DSDisposeHandle((UHandle)string);
    return code;
}

/* The text of a .NET string as a zero-terminated UTF-8 copy for free(), or null. With bFreeData 1 the
 * conversion also closes the id, which then reads 0: the object was needed only for its text. */
static inline char* takeString(QLAppDomainSetup* dn, int32_t* id) {
    LStrHandle string = NULL;
    IqlTypeDescriptor* td = QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL);
    LStrHandle error = NULL;
    int32_t code = dn->DNConvertToQLType(id, &string, td, 1, &error);
    td->lpVtbl->Release(td);
    if (code != QL_SUCCESS) {
        printFailure("DNConvertToQLType", code, &error);
        return NULL;
    }
    int32_t length = string ? (*string)->cnt : 0; /* a null handle is the empty string */
    char* copy = malloc((size_t)length + 1);
    if (copy) {
        if (length > 0) memcpy(copy, (*string)->str, (size_t)length);
        copy[length] = '\0';
    }
    DSDisposeHandle((UHandle)string);
    return copy;
}

/* UTF-16 text from the library's records (zero-terminated) printed as UTF-8. */
static inline void printUtf16(const char16_t* text) {
    for (; text && *text; ++text) {
        unsigned long c = *text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (unsigned long)(*++text - 0xDC00);
        if (c < 0x80) {
            putchar((int)c);
        } else if (c < 0x800) {
            putchar((int)(0xC0 | (c >> 6)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            putchar((int)(0xE0 | (c >> 12)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else {
            putchar((int)(0xF0 | (c >> 18)));
            putchar((int)(0x80 | ((c >> 12) & 0x3F)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        }
    }
}

#endif
