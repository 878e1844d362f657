#pragma once
// Fits an I420 picture of any size from 128 x 96 up to 5,529,600 pixels to a
// fixed target size: a larger picture is reduced by area averaging until it
// covers the target and cut around its centre; a smaller one is enlarged by
// repeating pixels and cut or placed in the middle of a grey frame.

#include <cstddef>
#include <vector>

class frame_converter
{
public:
    frame_converter(int width, int height);
    // Writes a W x H I420 picture to dst; false (and a uniform 128 picture)
    // for a source outside the accepted sizes.
    bool convertFrame(int width, int height, const unsigned char *src, unsigned char *dst);

    int width() const { return m_W; }
    int height() const { return m_H; }

private:
    unsigned char *work(size_t bytes);
    // Reduces the three planes to tw x th into the work buffer.
    void reduceInto(const unsigned char *src, int w, int h, int tw, int th, unsigned char **y, unsigned char **u,
                    unsigned char **v);
    void reduceAndCut(int w, int h, const unsigned char *src, unsigned char *dst);
    void enlargeAndPlace(int w, int h, float sW, float sH, const unsigned char *src, unsigned char *dst);

    int m_W;
    int m_H;
    // W x H x 4 bytes; grows when a source needs more (a very tall or wide one).
    std::vector<unsigned char> m_work;
};

// Area-averaging reduction of one 8-bit plane (row length sw) to dw x dh
// (row length dw); for dw <= sw and dh <= sh.
void qSmoothScaleImage(const unsigned char *src, int sw, int sh, unsigned char *dst, int dw, int dh);

namespace MyImageScale {
struct ScaleInfo {
    std::vector<int> xpoints, ypoints;    // first source column / row of each target one
    std::vector<int> xapoints, yapoints;  // weights: first sample's in the low 16 bits, a whole sample's above
};
// Tables of a reduction from sw x sh to dw x dh.
ScaleInfo qimageCalcScaleInfo(int sw, int sh, int dw, int dh);
// Weights of one direction: from s samples to d samples.
std::vector<int> qimageCalcApoints(int s, int d);
} // namespace MyImageScale
