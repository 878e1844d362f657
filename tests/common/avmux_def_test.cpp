/*
 * Checks the 12-byte extra-data header both ways: the exact bytes written, the fields read back,
 * and the refusal of a short buffer or null pointers.
 */
#include "avmux_def.h"

#include <gtest/gtest.h>

TEST(ExtraDataType, WritesAndReadsLittleEndianHeader)
{
    ExtraDataType h;
    h.type = 130;
    h.typeBytes[0] = 0x31;
    h.typeBytes[1] = 0x01;
    h.word4 = 0x11223344;
    h.word8 = 0xA0B0C0D0;
    uint8_t buf[kExtraDataSize + 1] = {};
    // Guard byte just past the header; the 13-byte comparison fails if the writer overruns.
    buf[12] = 0xEE;
    writeExtraData(h, buf);
    const uint8_t expect[] = {130, 0x31, 0x01, 0, 0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0, 0xEE};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(buf[i], expect[i]) << "byte " << i;

    ExtraDataType back;
    ASSERT_TRUE(readExtraData(buf, kExtraDataSize, &back));
    EXPECT_EQ(back.type, 130);
    EXPECT_EQ(back.typeBytes[1], 0x01);
    EXPECT_EQ(back.word4, h.word4);
    EXPECT_EQ(back.word8, h.word8);

    EXPECT_FALSE(readExtraData(buf, 11, &back)) << "shorter than a header";
    EXPECT_FALSE(readExtraData(nullptr, 12, &back));
    EXPECT_FALSE(readExtraData(buf, 12, nullptr));
}
