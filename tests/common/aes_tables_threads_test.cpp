// Its own program, so the tables are built for the first time here, by
// threads racing to construct the first objects.
#include "AES.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// All eight threads use the same key and plain block, so a thread that worked with half-built
// tables would show up as a differing row.
TEST(AESTables, BuiltOnceWhenFirstObjectsAreConstructedConcurrently)
{
    constexpr int kThreads = 8;
    unsigned char results[kThreads][16];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it; each thread writes
        // only its own row, so no lock is needed.
        threads.emplace_back([t, &results] {
            AES aes;
            unsigned char key[16];
            for (int i = 0; i < 16; ++i)
                key[i] = static_cast<unsigned char>(i);
            aes.SetParameters(128, 128);
            aes.StartEncryption(key);
            const unsigned char plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            aes.EncryptBlock(plain, results[t]);
        });
    }
    // Joining first makes the rows complete and visible to this thread.
    for (auto& th : threads)
        th.join();
    const unsigned char expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                        0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, memcmp(expected, results[t], 16)) << t;
}
