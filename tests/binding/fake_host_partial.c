/* A host module that lacks MilliSecs. */
#include <stdint.h>

int32_t Min(int32_t a, int32_t b);

int32_t Min(int32_t a, int32_t b) {
    return a < b ? a : b;
}
