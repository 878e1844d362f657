// Pictures and sound the writer tests record, paced like the recorder.
#pragma once

#include "Recording/AVI.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace avitest {

inline constexpr int kW = 176, kH = 144, kBlock = 640;

inline std::vector<uint8_t> picture(int index, bool white)
{
    std::vector<uint8_t> p(size_t(kW * kH * 3 / 2), 128);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            p[size_t(y * kW + x)] = white ? 235 : uint8_t(16 + (x + y + index) % 64);
    return p;
}

// 440 Hz tone; block `clickBlock` starts with a loud burst.
inline std::vector<short> tone(int blocks, int clickBlock)
{
    std::vector<short> s(size_t(blocks * kBlock));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = short(6000 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    for (int i = 0; i < 160 && clickBlock >= 0; ++i)
        s[size_t(clickBlock * kBlock + i)] = (i & 1) ? 30000 : -30000;
    return s;
}

// Records the way the recorder paces: a picture every second block.
inline void record(AVI &avi, const std::vector<short> &sound, int whitePicture)
{
    const int blocks = int(sound.size()) / kBlock;
    for (int b = 0; b < blocks; ++b) {
        if (b % 2 == 0) {
            const std::vector<uint8_t> p = picture(b / 2, b / 2 == whitePicture);
            avi.saveVideo(p.data(), int(p.size()));
        }
        avi.saveAudio(sound.data() + b * kBlock, kBlock);
    }
}

} // namespace avitest
