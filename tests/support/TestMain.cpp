// Shared main: death tests re-run the program from the start, so a child never inherits a running runtime's
// threads in a half-forked state.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
