#include "HostTest.h"

namespace {

using VariantTest = HostTest;

TEST_F(VariantTest, DestroyFreesOnce) {
    QlVariant* variants[] = {QLRTNewVariant(0), QLRTNewVariant(8), QLRTNewVariant(1u << 16)};
    for (QlVariant* v : variants)
        ASSERT_NE(v, nullptr);
    EXPECT_EQ(delta().variants, 3);
    for (QlVariant* v : variants)
        EXPECT_EQ(QlVariantDestroy(v), 0);
    EXPECT_EQ(delta().variants, 0);
    EXPECT_EQ(QlVariantDestroy(variants[1]), QLRT_ERR_NOT_FOUND);
    expectRejections(1);
    EXPECT_EQ(QlVariantDestroy(nullptr), 0);
}

// Until the host has type descriptors these must fail in the documented way, leaving nothing to release.
TEST_F(VariantTest, DescriptorRequestsFailCleanly) {
    QlVariant* variant = QLRTNewVariant(8);
    ASSERT_NE(variant, nullptr);
    QlVariant* slot = variant;
    auto* td = reinterpret_cast<IqlTypeDescriptor*>(0x1);
    void* data = &slot;
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, nullptr, &slot, &td, &data), QLRT_ERR_UNSUPPORTED);
    EXPECT_EQ(slot, variant);
    EXPECT_EQ(td, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(InitQlVarToDNTypeAndGetContents(1, nullptr, nullptr, nullptr, nullptr), QLRT_ERR_UNSUPPORTED);

    td = reinterpret_cast<IqlTypeDescriptor*>(0x1);
    EXPECT_LT(GetQLVariantTDForDotNet(&td), 0);
    EXPECT_EQ(td, nullptr);
    EXPECT_LT(GetQLVariantTDForDotNet(nullptr), 0);
    EXPECT_EQ(delta().variants, 1);
    EXPECT_EQ(QlVariantDestroy(variant), 0);
}

} // namespace
