/* A second host module, told apart from the first by its marks. */
#include <stdint.h>

uint32_t MilliSecs(void);
int32_t Min(int32_t a, int32_t b);

uint32_t MilliSecs(void) {
    return 2222;
}
int32_t Min(int32_t a, int32_t b) {
    return (a < b ? a : b) + 20000;
}
