/* Including the public header is the check: as C11, and with -m32 its layout assertions all hold. */
#include "quorlan110.h"

#if UINTPTR_MAX == 0xFFFFFFFF
_Static_assert(sizeof(void*) == 4, "built for 4-byte pointers");
/* A view record is 4 + 8 x rank bytes for a 32-bit host. */
_Static_assert(QL_SUBARRAY_SIZE(1) == 12, "rank-1 view record");
_Static_assert(QL_SUBARRAY_SIZE(3) == 28, "rank-3 view record");
#else
/* On 64-bit the data pointer widens and the (size, distance) pairs follow it. */
_Static_assert(offsetof(NDimensionalSubArray, dims) == sizeof(void*), "view pairs follow the pointer");
_Static_assert(QL_SUBARRAY_SIZE(2) == sizeof(void*) + 16, "rank-2 view record");
#endif

int ql_header_check(void);
int ql_header_check(void) {
    return (int)sizeof(QLAppDomainSetup);
}
