/*
 * Mixes sound from several sources in a ring of fixed-size blocks. Each source adds its packets at
 * its own write position, so packets of different sources in the same block are summed; the reader
 * takes one block at a time and clears it for reuse. One mutex guards the ring and all positions.
 */
#include "AudioMixer.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int next(int index) { return index + 1 == AudioMixer::kBlocks ? 0 : index + 1; }

// Sums are clamped instead of wrapping: 30000 + 10000 gives 32767. The plain loop handles the
// samples left after the groups of eight.
void addSaturated(int16_t *dst, const short *src, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_adds_epi16(a, b));
    }
#endif
    for (; i < n; ++i)
        dst[i] = int16_t(std::clamp(int(dst[i]) + int(src[i]), -32768, 32767));
}

} // namespace

AudioMixer::AudioMixer()
{
    for (auto &block : m_ring)
        block.fill(kEmpty);
}

int AudioMixer::enqueueAudioPacket(const short *samples, int count, int source)
{
    if (source < 0 || source >= kSources || (count > 0 && !samples))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    int &w = m_write[size_t(source)];
    // Longer packets are cut to one block. An empty packet adds nothing but still moves the source
    // on.
    if (count > 0)
        addSaturated(m_ring[size_t(w)].data(), samples, std::min(count, kBlockSamples));
    w = next(w);
    return 0;
}

int AudioMixer::dequeueAudioPacket(short *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int r = m_read;
    auto &block = m_ring[size_t(r)];
    std::copy(block.begin(), block.end(), out);
    block.fill(kEmpty);
    m_read = next(r);
    // A source still pointing at the block just taken would add into the
    // past; it joins at the block taken next. Sources ahead keep their place.
    for (int &w : m_write)
        if (w == r)
            w = m_read;
    return 0;
}
