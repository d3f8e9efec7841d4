/* Including the public header is the check: as C11, and with -m32 its layout assertions all hold. */
#include "quorlan110.h"

#if UINTPTR_MAX == 0xFFFFFFFF
_Static_assert(sizeof(void*) == 4, "built for 4-byte pointers");
#endif

int ql_header_check(void);
int ql_header_check(void) {
    return (int)sizeof(QLAppDomainSetup);
}
