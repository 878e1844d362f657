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
