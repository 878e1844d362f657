// Two-pass arena: a counting pass adds up what a set-up routine needs, one
// zeroed block of that size is allocated, and a carving pass hands out
// 32-byte-aligned pieces of it. Every call returns 0, or kArenaShort (-10)
// with a null out-pointer when the block is exhausted.
#pragma once

#include "codec.h"

namespace vexa {

// Starts a counting pass.
void ArenaBeginCount(vexa_memhandle_struct *mh);
// Starts a carving pass over block (size bytes).
void ArenaBeginCarve(vexa_memhandle_struct *mh, void *block, uint32_t size);
// Allocates a zeroed block of the counted size (plus room for alignment) and
// starts carving it; returns null when the system refuses.
void *ArenaAllocateCounted(vexa_memhandle_struct *mh, uint32_t *size_out);
// The same for a block that is nearly all touched, as the decoder's
// pictures and maps: one of 2 MB or more is mapped on its own, on 2 MB
// pages where the system allows it, which spares the page walks of the
// motion compensation and output rows. Freed with ArenaFreeLarge and the
// size it gave, which keeps the last two mappings for blocks of their size.
void *ArenaAllocateCountedLarge(vexa_memhandle_struct *mh, uint32_t *size_out);
void ArenaFreeLarge(void *block, uint32_t size);

int GetMem1D_byte(vexa_memhandle_struct *mh, uint8_t **p, size_t n);
int GetMem1D_short(vexa_memhandle_struct *mh, int16_t **p, size_t n);
int GetMem1D_int(vexa_memhandle_struct *mh, int32_t **p, size_t n);
int GetMem2D_byte(vexa_memhandle_struct *mh, uint8_t ***p, size_t rows, size_t cols);
int GetMem2D_short(vexa_memhandle_struct *mh, int16_t ***p, size_t rows, size_t cols);
int GetMem2D_int(vexa_memhandle_struct *mh, int32_t ***p, size_t rows, size_t cols);
// (rows + 2br) x (cols + 2bc) values; indexes from -br and -bc are valid.
int GetExtMem2D_int(vexa_memhandle_struct *mh, int32_t ***p, size_t rows, size_t cols,
                    size_t br, size_t bc);
int GetMem3D_byte(vexa_memhandle_struct *mh, uint8_t ****p, size_t n, size_t rows, size_t cols);
int GetMem3D_short(vexa_memhandle_struct *mh, int16_t ****p, size_t n, size_t rows, size_t cols);
int GetMem3D_int(vexa_memhandle_struct *mh, int32_t ****p, size_t n, size_t rows, size_t cols);
int GetExtMem3D_int(vexa_memhandle_struct *mh, int32_t ****p, size_t n, size_t rows, size_t cols,
                    size_t br, size_t bc);
// n planes of row pointers for rows -1..rows and columns -1..cols, whose
// picture rows share `ring` (a power of two) stored rows: row r is row
// r + ring's storage. Rows -1 and `rows` have their own storage. Stored
// rows r and r + 1 follow each other (cols + 2 values apart) wherever r + 1
// is not a multiple of `ring`.
int GetRingMem3D_int(vexa_memhandle_struct *mh, int32_t ****p, size_t n, size_t rows, size_t ring,
                     size_t cols);
int GetMem4D_byte(vexa_memhandle_struct *mh, uint8_t *****p, size_t d0, size_t d1, size_t d2,
                  size_t d3);
int GetMem4D_short(vexa_memhandle_struct *mh, int16_t *****p, size_t d0, size_t d1, size_t d2,
                   size_t d3);
int GetMem4D_int(vexa_memhandle_struct *mh, int32_t *****p, size_t d0, size_t d1, size_t d2,
                 size_t d3);
int GetMem5D_short(vexa_memhandle_struct *mh, int16_t ******p, size_t d0, size_t d1, size_t d2,
                   size_t d3, size_t d4);
int GetMem5D_int(vexa_memhandle_struct *mh, int32_t ******p, size_t d0, size_t d1, size_t d2,
                 size_t d3, size_t d4);

// A separate zeroed allocation of n bytes, 32-byte aligned (a mapping of its
// own). mh keeps it for FreeAlignedMem.
int AllocAlignedMem(vexa_memhandle_struct *mh, size_t n, uint8_t **p);
// Its first n bytes were written (or may have been): FreeAlignedMem clears
// them, so that the allocation goes back zeroed whole.
void MarkAlignedMemWritten(vexa_memhandle_struct *mh, size_t n);
void FreeAlignedMem(vexa_memhandle_struct *mh);

}  // namespace vexa
