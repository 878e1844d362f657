#pragma once
// Collects the sound of the recording's sources (0 the own microphone, 1..99
// the members' slots, up to 254) into a ring of 640-sample blocks that the
// recording thread takes out one at a time. Blocks of different sources for
// the same moment are added with 16-bit saturation.

#include <array>
#include <cstdint>
#include <mutex>

class AudioMixer
{
public:
    static constexpr int kBlockSamples = 640;
    static constexpr int kBlocks = 255;
    static constexpr int kSources = 255;
    // An empty block holds this value throughout, not 0.
    static constexpr int16_t kEmpty = 1;

    AudioMixer();

    // Adds min(count, 640) samples into the source's next block and moves the
    // source on by one block (also for count <= 0). Returns 0, or -1 for a
    // source outside 0..254 or missing samples (nothing is added then).
    int enqueueAudioPacket(const short *samples, int count, int source);
    // Copies the next block (640 samples) to `out` and empties it. Returns 0.
    int dequeueAudioPacket(short *out);

private:
    std::mutex m_mutex; // guards the ring and every index
    std::array<std::array<int16_t, kBlockSamples>, kBlocks> m_ring;
    int m_read = 0;
    std::array<int, kSources> m_write{};
};
