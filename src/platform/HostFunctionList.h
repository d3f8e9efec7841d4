#ifndef QL_PLATFORM_HOST_FUNCTION_LIST_H
#define QL_PLATFORM_HOST_FUNCTION_LIST_H
/* The host functions in table order: the binding records, their count and the stubs are all made from this
   one list. Preprocessor only, since the assembler includes it too. */

#define QL_HOST_FUNCTIONS(X)                                                                                 \
    X(EventCallbackVICall)                                                                                   \
    X(MilliSecs)                                                                                             \
    X(GetQLVariantTDForDotNet)                                                                               \
    X(DNGetClassInstanceFromCookie)                                                                          \
    X(DSDisposeHandle)                                                                                       \
    X(PathToCString)                                                                                         \
    X(FIsAPath)                                                                                              \
    X(DSDisposePtr)                                                                                          \
    X(MoveBlock)                                                                                             \
    X(DSNewHandle)                                                                                           \
    X(FEmptyPath)                                                                                            \
    X(FTextToPath)                                                                                           \
    X(FDestroyPath)                                                                                          \
    X(DNAllocCookieForObject)                                                                                \
    X(InitQlVarToDNTypeAndGetContents)                                                                       \
    X(DNReleaseCookie)                                                                                       \
    X(QlVariantDestroy)                                                                                      \
    X(DSNewHClr)                                                                                             \
    X(DSSetHSzClr)                                                                                           \
    X(DSSetHandleSize)                                                                                       \
    X(Min)

/* Bytes from one binding record to the next (address, module, 32-byte name): the stubs step by it. */
#define QL_HOST_BINDING_RECORD_SIZE 48

#endif
