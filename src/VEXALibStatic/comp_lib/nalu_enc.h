// Access unit and NAL unit writing: the encoder's access unit is an Annex B
// byte stream of NAL units with 4-byte (or 3-byte) start codes, collected in
// one buffer with a list of NAL unit addresses and sizes.
#pragma once

#include <cstdint>

#include "codec.h"

namespace vexa {

// Bytes that must remain in the access-unit buffer before a NAL unit may be
// opened: start code, header, a slice header and a macroblock or a parameter set.
constexpr int kNaluReserve = 5000;
// RBSPs of this size or larger are reported (and still copied).
constexpr int kMaxCodedFrameSize = 800000;

enum NalUnitType : int {
  kNalSlice = 1,
  kNalIdr = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
};

// Largest CAVLC macroblock in bytes, emulation-prevention bytes included:
// every 4x4 block at most 630 bits (coeff_token 16, signs 3, sixteen 28-bit
// levels, total_zeros 9, fourteen 11-bit runs), 27 blocks in 4:2:0 and 51 in
// 4:4:4, the prediction syntax, and one escape byte per two payload bytes.
constexpr int kMaxMbBytes420 = 3300;
constexpr int kMaxMbBytes444 = 6100;
// Start code, header and slice header of one slice, rounded up.
constexpr int kMaxSliceOverhead = 32;

// Capacity of the access-unit buffer for a padded picture size: the largest
// picture the writers can produce (every macroblock at its largest, every
// NAL unit a slice of its own) plus the reserve, so no picture, tiny ones
// included, can outgrow it.
int AU_Capacity(int padded_width, int padded_height, int chroma_format);

// Empties the access unit.
void AU_Init(codec *c);

// Opens the next NAL unit at the end of the access unit: 0, or -10 when fewer
// than kNaluReserve bytes remain or the NAL lists are full (one entry stays
// free for the terminating 0 of the size list).
int AU_OpenNALU(codec *c, vexa_nalu_t *nalu);

// Adds the NAL unit to the access unit: 0, or -1 when it passed the buffer
// (the access unit is then left as it was before the NAL unit).
int AU_CloseNALU(codec *c, vexa_nalu_t *nalu);

// 00 00 00 01 (len 4) or 00 00 01 (len 3).
void NALU_WriteStartCode(vexa_nalu_t *nalu, int len);

// forbidden_zero_bit 0, nal_ref_idc, nal_unit_type.
void NALU_WriteHeader(vexa_nalu_t *nalu, int nal_unit_type, int nal_ref_idc);

// Points an escaping bit writer at the payload of the open NAL unit, bounded
// by what is left of the access-unit buffer.
void NALU_StartPayload(codec *c, vexa_nalu_t *nalu, Bitstream *bs);

// Ends the payload written through `bs`: the NAL unit grows by its length.
// 0, or -1 when the writer ran out of room.
int NALU_EndPayload(vexa_nalu_t *nalu, const Bitstream *bs);

// Copies an RBSP into dst inserting emulation-prevention bytes. Returns the
// output length, or -1 when it would not fit dst_capacity (dst then holds a
// truncated copy and must be discarded).
int RbspToEbsp(uint8_t *dst, int dst_capacity, const uint8_t *src, int length);

}  // namespace vexa
