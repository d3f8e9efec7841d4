/* A host module with every host function, each answering with its own name: a stub that hands over the
   wrong record calls the wrong function and gets the wrong name back. */
#include "platform/HostFunctionList.h"

#define QL_NAMED_FUNCTION(name)                                                                              \
    const char* name(void);                                                                                  \
    const char* name(void) {                                                                                 \
        return #name;                                                                                        \
    }
QL_HOST_FUNCTIONS(QL_NAMED_FUNCTION)
