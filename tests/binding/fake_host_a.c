/* A host module whose functions answer with its own marks. */
#include <stdint.h>

uint32_t MilliSecs(void);
int32_t Min(int32_t a, int32_t b);

uint32_t MilliSecs(void) {
    return 1111;
}
int32_t Min(int32_t a, int32_t b) {
    return (a < b ? a : b) + 10000;
}
