/* Compiled as C: proves qlrt.h is a C header and that each host function has the signature of the
 * library's QLFn* typedef (a mismatch is an incompatible-pointer error under -Werror). */
#include "qlrt.h"

/* The name is a string literal, so entries stay valid after the call and nothing has to be freed. */
struct QLRTNamedFunction {
    const char* name;
    void* address;
};

/* C compilers can warn about an external function defined without an earlier prototype; this
   declaration provides one. */
size_t qlrtHostFunctionsFromC(struct QLRTNamedFunction* out);

/* Writes one entry per QLRT_ENTRY line, 21 in all, and returns that count. No capacity is passed
   in, so the caller's array must have room for each of them; adding a line here means checking
   that array too. */
size_t qlrtHostFunctionsFromC(struct QLRTNamedFunction* out) {
    size_t n = 0;
/* The assignment to typed is the actual check. The cast to void* must come after it, since casting
   fn directly would accept any signature. MilliSecs, for example, is checked against
   QLFnMilliSecs. */
#define QLRT_ENTRY(fn)                                                                                       \
    do {                                                                                                     \
        QLFn##fn typed = fn;                                                                                 \
        out[n].name = #fn;                                                                                   \
        out[n].address = (void*)typed;                                                                       \
        ++n;                                                                                                 \
    } while (0)
    QLRT_ENTRY(EventCallbackVICall);
    QLRT_ENTRY(MilliSecs);
    QLRT_ENTRY(GetQLVariantTDForDotNet);
    QLRT_ENTRY(DNGetClassInstanceFromCookie);
    QLRT_ENTRY(DSDisposeHandle);
    QLRT_ENTRY(PathToCString);
    QLRT_ENTRY(FIsAPath);
    QLRT_ENTRY(DSDisposePtr);
    QLRT_ENTRY(MoveBlock);
    QLRT_ENTRY(DSNewHandle);
    QLRT_ENTRY(FEmptyPath);
    QLRT_ENTRY(FTextToPath);
    QLRT_ENTRY(FDestroyPath);
    QLRT_ENTRY(DNAllocCookieForObject);
    QLRT_ENTRY(InitQlVarToDNTypeAndGetContents);
    QLRT_ENTRY(DNReleaseCookie);
    QLRT_ENTRY(QlVariantDestroy);
    QLRT_ENTRY(DSNewHClr);
    QLRT_ENTRY(DSSetHSzClr);
    QLRT_ENTRY(DSSetHandleSize);
    QLRT_ENTRY(Min);
#undef QLRT_ENTRY
    return n;
}
