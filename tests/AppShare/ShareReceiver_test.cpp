// The viewer's raw records (hide, pointer image, show again), refused
// messages, an over-long unit, and the sharer's pointer placed by the
// offsets of the last picture.

#include "AppShare/RemoteControl.h"
#include "AppShare/ShareReceiver.h"
#include "AppShare/SharingPackets.h"

#include "tests/AppShare/SharingFixture.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace sharetest;

namespace {

// A raw record is marked by kRawX in the x field of the flags word, and its kind travels in the y
// field.
uint32_t raw(int kind, int window = 0)
{
    return sharing::flagsWord(sharing::kRawX, kind, window);
}

std::vector<uint8_t> png(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class Receiver : public ::testing::Test
{
protected:
    void SetUp() override { InitRecvPng(); }
    Capture cap;
};

} // namespace

TEST_F(Receiver, RawRecords)
{
    // A pointer image's payload is two offset bytes, here 3 and 4, followed by a PNG file; they
    // come back below as cursorOffs and an 8 x 6 image.
    std::vector<uint8_t> pointer = {3, 4};
    const std::vector<uint8_t> file = png(8, 6);
    pointer.insert(pointer.end(), file.begin(), file.end());
    struct Case {
        const char *what;
        std::vector<uint8_t> message;
        int result;
        bool video;
    };
    // With the 12-byte header, these 16 bytes make the 28 of a full hide record.
    const std::vector<uint8_t> zeros(16, 0);
    // Where dataPacket() gets a third argument, it replaces the length field, so the field can
    // disagree with the bytes that really follow.
    const Case cases[] = {
        {"hide, 28 bytes", dataPacket(raw(3), zeros), 0, false},
        {"hide one byte short", dataPacket(raw(3), std::vector<uint8_t>(15, 0), 16), -1, true},
        {"length field beyond the message", dataPacket(raw(5), zeros, 17), -1, true},
        {"pointer image", dataPacket(raw(4), pointer), 0, true},
        {"ignored kinds", dataPacket(raw(2), zeros), 0, true},
        {"coded fragment longer than the message", dataPacket(sharing::flagsWord(0, 0, 1), zeros, 400), -1, true},
        {"shorter than a header", std::vector<uint8_t>(11, 10), -1, true},
    };
    for (const Case &c : cases) {
        // The view is made visible again before each case, so a false afterwards can only come
        // from that case's own message.
        cap.item.video = true;
        cap.item.cursorPos = QPointF(-1, -1);
        EXPECT_EQ(read_png(c.message.data(), int(c.message.size())), c.result) << c.what;
        EXPECT_EQ(cap.item.video, c.video) << c.what;
    }
    EXPECT_EQ(cap.item.cursorOffs, QPointF(3, 4));
    EXPECT_EQ(cap.item.cursorImage.size(), QSize(8, 6));
    EXPECT_TRUE(cap.item.pictures.empty());
}

TEST_F(Receiver, SharerPointerFollowsTheOffsets)
{
    uint8_t record[sharing::kHeaderSize];
    sharing::writeControl(record, sharing::kSharerPointer, 120, 45);
    // A record above kind 4 shows the last picture again at x 4095, y the kind.
    const std::vector<uint8_t> again = dataPacket(raw(9), {});
    ASSERT_EQ(read_png(again.data(), int(again.size())), 0);
    EXPECT_EQ(shareReceiver().offx(), 4095);
    EXPECT_EQ(shareReceiver().offy(), 9);
    setMessage(record, sizeof record);
    // The offsets are subtracted from the reported position: 120 - 4095 is -3975 and 45 - 9 is 36.
    EXPECT_EQ(cap.item.cursorPos, QPointF(120 - 4095, 45 - 9));
    // After hiding, the offsets are 0 and the pointer sits where it is reported.
    const std::vector<uint8_t> hide = dataPacket(raw(3), std::vector<uint8_t>(16, 0));
    ASSERT_EQ(read_png(hide.data(), int(hide.size())), 0);
    EXPECT_EQ(cap.item.cursorPos, QPointF(0, 0));
    // The same record as before, so the different position comes from the offsets alone.
    setMessage(record, sizeof record);
    EXPECT_EQ(cap.item.cursorPos, QPointF(120, 45));
    // A short record is dropped.
    setMessage(record, 11);
    EXPECT_EQ(cap.item.cursorPos, QPointF(120, 45));
}

TEST_F(Receiver, OverlongUnitIsDroppedAndTheWindowCollectsAgain)
{
    const std::vector<uint8_t> fragment(sharing::kMaxFragment, 0x5A);
    const uint32_t flags = sharing::flagsWord(0, 0, 7);
    // The last pass starts at or below kMaxUnit and its fragment carries the total past it: a
    // limit of ten fragments would get eleven. Each one is still answered with 0, the one that
    // goes over included.
    for (int i = 0; i * sharing::kMaxFragment <= sharing::kMaxUnit; ++i) {
        const std::vector<uint8_t> m = dataPacket(flags, fragment);
        ASSERT_EQ(read_png(m.data(), int(m.size())), 0);
    }
    // Bit 1 of the flags ends the unit. The fragments before left it clear, so they all collected
    // into one unit of window 7.
    const std::vector<uint8_t> end = dataPacket(flags | 2, fragment);
    EXPECT_EQ(read_png(end.data(), int(end.size())), 0);
    EXPECT_TRUE(cap.item.pictures.empty());
    // Garbage that ends a unit decodes to nothing and is freed all the same.
    const std::vector<uint8_t> junk = dataPacket(flags | 2, {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13});
    EXPECT_EQ(read_png(junk.data(), int(junk.size())), 0);
    EXPECT_TRUE(cap.item.pictures.empty());
}
