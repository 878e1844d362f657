// Block kernels of the encoder's intra prediction: the 16x16 predictions
// into per-mode buffers and the 4x4 predictions as residual blocks for the
// mode decision (H.264 8.3.3 and 8.3.1.2). The portable kernels define the
// results; the SSE2 twins (intrapred_sse2.cpp, suffix _mmx_x64 after the
// register width of the original design) return exactly the same.
#pragma once

#include <cstdint>

// 4x4 neighbour block: l0..l3 at kNbLeft, the upper-left sample at kNbCorner
// and u0..u7 from kNbUp. Unavailable samples read 128; unavailable
// upper-right samples u4..u7 repeat u3.
enum : int { kNbLeft = 0, kNbCorner = 7, kNbUp = 8, kNbSize = 16 };

// up[0..15] the row above the macroblock, left[0..15] the column left of it,
// each buffer 16x16 with row stride 16. All three buffers are written: DC by
// availability, vertical from up and horizontal from left as they are.
void IntraPred_Luma_16x16_DcVerHor(const uint8_t* up, const uint8_t* left, uint8_t* dc,
                                   uint8_t* ver, uint8_t* hor, const int avail[2]);
// Plane prediction; up[-1] is the upper-left sample. Only meaningful with
// the upper, left and upper-left samples available.
void IntraPred_Luma_16x16_Plane(const uint8_t* up, const uint8_t* left, uint8_t* plane);

// u0..u7 of the block: from the macroblock's own reconstruction (mbUp, the
// row above the block inside the macroblock) when blockRow > 0, else from the
// upper line buffer row (lineUp), both at the block's first column.
void PredData_Block_Up_Intra_4x4(const uint8_t* lineUp, const uint8_t* mbUp, int16_t nb[kNbSize],
                                 int upAvail, int upRightAvail, int blockRow);
// l0..l3 (left[k * leftStep], from the macroblock's reconstruction when
// blockColumn > 0, else from the left-column buffer; the caller passes the
// matching pointer and step) and the upper-left sample upRow[-1] when the
// left samples are available.
void PredData_Block_Left_Intra_4x4(const uint8_t* left, int leftStep, int16_t nb[kNbSize],
                                   const uint8_t* upRow, int leftAvail);

// Widens the 4x4 source block into wide[16] and writes the DC residual
// (block 2 of res, 9 blocks of 16 values in mode order).
void IntraPred_Luma_4x4_Dc(const uint8_t* src, int pitch, int16_t res[9 * 16], int16_t wide[16],
                           const int16_t nb[kNbSize], int upAvail, int leftAvail);
// Modes 0, 3 and 7 (upper samples), 1 and 8 (left samples), 4, 5 and 6
// (upper, left and upper-left samples).
void IntraPred_Luma_4x4_Vert(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[kNbSize]);
void IntraPred_Luma_4x4_Hor(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[kNbSize]);
void IntraPred_Luma_4x4_Hor_Vert(const int16_t wide[16], int16_t res[9 * 16],
                                 const int16_t nb[kNbSize]);

// All nine modes of one block in one pass, its neighbours read from the
// reconstruction rec (the block's first sample, pitch recPitch) as
// PredData_Block_Up_Intra_4x4 and PredData_Block_Left_Intra_4x4 gather them
// (upper row rec - recPitch, left column rec - 1, the corner with the left
// samples); avail: kAvailUp | kAvailUpRight | kAvailLeft. Gives the
// predictions (pred[16 * m], rows of 4) and the Hadamard sums of src - pred
// as satd_4x4x9 does. Every mode is formed from the neighbours as they are
// substituted, also those whose samples are missing (their results are
// meaningless). Returns the least key ((satd + 1) >> 1) << 4 | m over the
// modes m whose bit in skip is clear (the first lowest halved sum in mode
// order), UINT32_MAX for none.
enum : int { kAvailUp = 1, kAvailUpRight = 2, kAvailLeft = 4 };
uint32_t IntraPred_Luma_4x4_All(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                uint32_t skip, uint8_t pred[9 * 16], int satd[9]);
uint32_t IntraPred_Luma_4x4_All_avx2(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                     uint32_t skip, uint8_t pred[9 * 16], int satd[9]);
// The same for a block without the upper or the left samples, for the
// modes whose samples exist only (DC, with the upper samples 0, 3 and 7,
// with the left ones 1 and 8; all nine with both): the predictions and sums
// of the other modes are not written, their keys left out whatever skip
// says.
uint32_t IntraPred_Luma_4x4_Edge_avx2(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                      uint32_t skip, uint8_t pred[9 * 16], int satd[9]);

void IntraPred_Luma_16x16_DcVerHor_mmx_x64(const uint8_t* up, const uint8_t* left, uint8_t* dc,
                                           uint8_t* ver, uint8_t* hor, const int avail[2]);
void IntraPred_Luma_16x16_Plane_mmx_x64(const uint8_t* up, const uint8_t* left, uint8_t* plane);
void PredData_Block_Up_Intra_4x4_mmx_x64(const uint8_t* lineUp, const uint8_t* mbUp,
                                         int16_t nb[kNbSize], int upAvail, int upRightAvail,
                                         int blockRow);
void PredData_Block_Left_Intra_4x4_mmx_x64(const uint8_t* left, int leftStep, int16_t nb[kNbSize],
                                           const uint8_t* upRow, int leftAvail);
void IntraPred_Luma_4x4_Dc_mmx_x64(const uint8_t* src, int pitch, int16_t res[9 * 16],
                                   int16_t wide[16], const int16_t nb[kNbSize], int upAvail,
                                   int leftAvail);
void IntraPred_Luma_4x4_Vert_mmx_x64(const int16_t wide[16], int16_t res[9 * 16],
                                     const int16_t nb[kNbSize]);
void IntraPred_Luma_4x4_Hor_mmx_x64(const int16_t wide[16], int16_t res[9 * 16],
                                    const int16_t nb[kNbSize]);
void IntraPred_Luma_4x4_Hor_Vert_mmx_x64(const int16_t wide[16], int16_t res[9 * 16],
                                         const int16_t nb[kNbSize]);
