// Entry points of the Vexa H.264 encoder: planar YUV pictures in, Annex B
// access units out, with the encoder's own reconstruction of every picture.
#pragma once

#include <cstdint>

extern "C" {

// The tenth parameter of InitEncode.
struct enc_config_t {
  int32_t cabac;                // 1 CABAC, 0 CAVLC
  int32_t transform_8x8_inter;  // 8x8 transform for inter macroblocks
  int32_t intra_8x8;            // Intra 8x8 macroblocks
  int32_t scaling_lists[13];    // enable flag of the matrix file, then the 12 per-list flags
  int32_t qoffset_enable;       // quantisation-offset file enable
  char qmatrix_file[101];
  char qoffset_file[101];
};

// Returns the handle, or null (with a message on the error channel) for
// parameters the encoder cannot serve or when memory runs out.
void *InitEncode(int32_t Width, int32_t Height, int32_t IdrMode, int32_t NumRefFrames, int32_t AnalysisLevel,
                 int32_t SearchRange, int32_t SubpelMode, int32_t SkipRefreshThreshold, int32_t ChromaFormat,
                 const enc_config_t *Config, int32_t IntraRefreshRate, int32_t ConstrainedIntraPred,
                 int32_t Intra16x16InP, int32_t IntraPeriod, int32_t TemporalLevels, const int32_t *FramesPerLevel,
                 int32_t MaxRefTemporalLevel, int32_t SkipRefreshMaxQpDrop, int32_t SkipRefreshRate);

// Offsets: TemporalLevels QP offsets, one per level; null restores 0, 4, 5, 6, 7.
void SetTemporalLevelQpOffsets(void *handle, const int32_t *Offsets);

// Codes one picture. Returns 1 when SPS and PPS start the access unit, 0
// otherwise, and -1 (nothing written, *OutLength 0) for a refused call: a
// null handle, picture or output pointer, DisableDeblocking other than 0 or
// 1, a slice mode other than 0 to 2, or an access unit larger than
// OutBuffer's contracted size (padded width x padded height x 3 bytes).
// *NalSizes: the NAL unit sizes (start codes included, 0-terminated) and
// *Reconstruction: Y, U, V of the cropped picture, both owned by the
// encoder and valid until the next call.
int32_t Encode(void *handle, const uint8_t *Picture, int32_t Qp, int32_t ForceIdr, int32_t *IsIntra,
               int32_t SliceMode, int32_t SliceBytes, int32_t DisableDeblocking, int32_t IntraCheckThreshold,
               uint8_t *OutBuffer, int32_t **NalSizes, int32_t *OutLength, uint8_t **Reconstruction);

void ExitEncoder(void *handle);
}

namespace vexa {
struct macroblock;
// The macroblock records of the picture coded last, in raster order
// (*count of them): types, transform flags, QPs. For tests.
const macroblock *EncodedMacroblocks(const void *handle, int *count);
}  // namespace vexa
