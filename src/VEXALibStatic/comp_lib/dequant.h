// Scaling lists and the dequantisation tables built from them whenever
// parameter sets are taken into use.
#pragma once

#include "codec.h"

namespace vexa {

// Table slots in frameparam::dequant.
enum DequantTable {
  kDqIntraY4 = 0, kDqInterY4 = 1, kDqIntraY8 = 2, kDqInterY8 = 3,
  kDqIntraCb4 = 4, kDqInterCb4 = 5, kDqIntraCr4 = 6, kDqInterCr4 = 7,
};

// Reads scaling list i (0..5 4x4, 6..7 8x8) into lists (raster order at its
// offset); returns the mask bits of the list (bit i, plus bit 9 + i when the
// list asks for its default). A delta_scale outside -128..127 sets the
// bitstream's error flag and ends the list.
uint32_t scaling_list(uint8_t *lists, int i, Bitstream *bs);

// The eight weight lists in force (raster order): [i][pos].
void get_scaling_matrices(const seq_paramset_t *sps, const pic_paramset_t *pps,
                          uint8_t chosen[8][64]);

// Entry = weight x normalisation x 64 per QP % 6 and delivery position: the
// 4x4 zig-zag scan, for 8x8 the 8x8 zig-zag (CABAC) or the interleaved order
// of four CAVLC 4x4 reads.
void DQT_InitDequantTables(const seq_paramset_t *sps, const pic_paramset_t *pps,
                           dequant_tables_struct_t *tables);
void DQT_InitDequantTables_Def(dequant_tables_struct_t *tables, int cabac);
void DQT_Init(dequant_tables_struct_t *tables, const seq_paramset_t *sps,
              const pic_paramset_t *pps);

// Raster position of delivery position k of an 8x8 block.
int Delivery8x8ToRaster(int k, int cabac);

}  // namespace vexa
