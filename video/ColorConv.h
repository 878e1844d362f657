#pragma once
// Conversions of camera and window pictures to I420 (Y, then U and V at half
// size, no gaps). The RGB converters read integer tables that initColorLUT
// builds; call it once before the first conversion.

#include <cstdint>

// Builds the RGB-to-YUV tables; idempotent, safe to call again.
void initColorLUT();

// srcStride: bytes from one source row to the next (capture devices often
// pad their rows); 0 for rows packed back to back.

// Packed 4:2:2 (Y0 U Y1 V, or U Y0 V Y1) to I420 of the same size. Only the
// first row of each row pair gives chroma. `unused` is not read.
void colorConvYUYVtoYUV420(unsigned char *dst, const unsigned char *unused, const unsigned char *src, int width,
                           int height, int srcStride = 0);
void colorConvUYVYtoYUV420(unsigned char *dst, const unsigned char *unused, const unsigned char *src, int width,
                           int height, int srcStride = 0);

// A srcW x srcH picture of 4-byte (B, G, R, x) or 3-byte (B, G, R) pixels into
// the dstW x dstH I420 picture with its top-left corner at (x, y). Only the
// whole 2x2 blocks that lie inside the destination are converted; a last odd
// source row or column is not.
void colorConvBGR32toYUV420(unsigned char *dst, int dstW, int dstH, int x, int y, const unsigned char *src,
                            int srcW, int srcH, int srcStride = 0);
void colorConvRGB24toYUV420(unsigned char *dst, int dstW, int dstH, int x, int y, const unsigned char *src,
                            int srcW, int srcH, int srcStride = 0);

// I420 to 32-bit RGB (0xffRRGGBB, as QImage::Format_RGB32) for drawing, with
// the BT.601 studio-range matrix and chroma sited at the centre of each 2x2
// block, blended 3:1 with its neighbour as a linear texture lookup would.
// The chroma planes are chromaW x chromaH; edges repeat. Planes with no
// samples read as grey. Strides are in bytes (dstStride too).
void colorConvYUV420toRGB32(uint32_t *dst, int dstStride, const unsigned char *y, int yStride,
                            const unsigned char *u, const unsigned char *v, int chromaStride, int chromaW,
                            int chromaH, int width, int height);

// A plane scaled to half in both directions, each output the rounded mean of
// its 2x2 block; dstW x dstH outputs (at most half the source's sides).
void halvePlane(unsigned char *dst, int dstStride, const unsigned char *src, int srcStride, int dstW, int dstH);
