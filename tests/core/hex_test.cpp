/*
 * Checks that bytes and hex text convert both ways and that malformed text yields no value.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

using namespace tarvelinco;

TEST(Hex, LowerCaseBothWaysAndRefusals) {
    const Bytes b{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex::a_hex(b), "000fa5ff");
    EXPECT_EQ(hex::de_hex("000fa5ff"), b);
    EXPECT_EQ(hex::de_hex("000FA5FF"), b);
    EXPECT_EQ(hex::de_hex(" 00 0f\na5ff\n"), b);
    EXPECT_EQ(hex::de_hex(""), Bytes{});
    // Whitespace may separate pairs but not split one, so "0 0" is refused.
    for (const char* malo : {"0", "0g", "0 0", "00f", "zz", "\xc3\xa9"})
        EXPECT_FALSE(hex::de_hex(malo).has_value()) << malo;
}
