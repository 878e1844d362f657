// The recorder's mixer: block ring, per-source write positions, saturation.
#include "Recording/AudioMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Block = std::vector<short>;

Block filled(short v) { return Block(AudioMixer::kBlockSamples, v); }

Block take(AudioMixer &m)
{
    Block out(AudioMixer::kBlockSamples, 12345);
    EXPECT_EQ(m.dequeueAudioPacket(out.data()), 0);
    return out;
}

TEST(AudioMixer, SilenceIsOneThroughoutAndBlocksAreRefilled)
{
    AudioMixer m;
    for (int i = 0; i < 300; ++i) // more than one turn of the ring
        ASSERT_EQ(take(m), filled(1)) << i;
    m.enqueueAudioPacket(filled(100).data(), 640, 0);
    EXPECT_EQ(take(m), filled(101)); // added onto the empty value
    EXPECT_EQ(take(m), filled(1));
}

TEST(AudioMixer, SourcesAddWithSaturation)
{
    struct Case {
        short a, b, want;
    } cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {200, -300, -100}, {32767, 0, 32767}};
    for (const Case &c : cases) {
        AudioMixer m;
        // Odd lengths reach both the wide and the scalar path.
        Block a = filled(short(c.a - 1)), b = filled(c.b);
        a[7] = 5;
        m.enqueueAudioPacket(a.data(), 640, 0);
        m.enqueueAudioPacket(b.data(), 637, 3);
        Block want = filled(c.want);
        want[7] = short(std::max(-32768, std::min(32767, 1 + 5 + c.b)));
        for (int i = 637; i < 640; ++i)
            want[size_t(i)] = short(c.a);
        EXPECT_EQ(take(m), want) << c.a << " + " << c.b;
    }
}

TEST(AudioMixer, LateSourceJoinsAtCurrentBlockAndEarlySourceWritesAhead)
{
    AudioMixer m;
    // Source 5 sends three blocks ahead of the reader.
    for (short v = 10; v < 40; v += 10)
        m.enqueueAudioPacket(filled(v).data(), 640, 5);
    // Source 9 sent once, then fell silent: its position stays on block 1
    // until that block is taken out.
    m.enqueueAudioPacket(filled(1000).data(), 640, 9);
    EXPECT_EQ(take(m), filled(1 + 10 + 1000));
    EXPECT_EQ(take(m), filled(1 + 20));
    // Block 1 is gone, so source 9 now follows the reader and lands in the
    // block taken next, next to source 5's third block.
    m.enqueueAudioPacket(filled(2000).data(), 640, 9);
    EXPECT_EQ(take(m), filled(1 + 30 + 2000));
    // An empty packet still moves the source on.
    m.enqueueAudioPacket(nullptr, 0, 9);
    m.enqueueAudioPacket(filled(7).data(), 640, 9);
    EXPECT_EQ(take(m), filled(1));
    EXPECT_EQ(take(m), filled(8));
}

TEST(AudioMixer, WrapsAfter255BlocksAndRefusesBadSources)
{
    AudioMixer m;
    for (int i = 0; i < 254; ++i)
        m.enqueueAudioPacket(filled(short(i)).data(), 640, 1);
    m.enqueueAudioPacket(filled(-5).data(), 640, 1); // the 255th: block 254
    m.enqueueAudioPacket(filled(50).data(), 640, 1); // wraps into block 0
    Block first = take(m);
    EXPECT_EQ(first, filled(1 + 0 + 50));
    for (int i = 1; i < 254; ++i)
        ASSERT_EQ(take(m), filled(short(1 + i))) << i;
    EXPECT_EQ(take(m), filled(-4));

    const Block loud = filled(999);
    for (int bad : {-1, 255, 100000})
        EXPECT_EQ(m.enqueueAudioPacket(loud.data(), 640, bad), -1) << bad;
    EXPECT_EQ(m.enqueueAudioPacket(nullptr, 640, 0), -1);
    EXPECT_EQ(m.enqueueAudioPacket(loud.data(), 5000, 254), 0); // bounded to one block
    EXPECT_EQ(take(m), filled(1000));
}

} // namespace
