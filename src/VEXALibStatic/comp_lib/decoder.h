// Entry points of the Vexa H.264 decoder: Annex B data in, planar YUV
// pictures out (Y, then U, then V, contiguous, cropped size).
#pragma once

#include <cstdint>

extern "C" {
// Opens a decoder; completeOnly 1 finishes a picture in the call that decodes
// its last macroblock, 0 when the next picture begins or on a flush.
void *InitDecode(int32_t completeOnly);
// Returns -1, 0 (SEI), 1/2/3 (slices), 8 (picture finished), 16 (SPS),
// 32 (PPS) or 64 (prefix NAL unit). data == nullptr flushes.
int Decode(void *handle, const uint8_t *data, int32_t length, uint8_t **picture,
           uint32_t *width, uint32_t *height, int32_t *chromaFormat, int32_t *sliceType);
void ExitDecoder(void *handle);
}

namespace vexa {
struct codec;
// The codec record behind a handle (tools and tests).
codec *DecoderCodec(void *handle);
}  // namespace vexa
