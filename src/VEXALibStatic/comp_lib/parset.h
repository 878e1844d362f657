// Sequence and picture parameter sets: reading them into the tables of the
// codec record, taking them into use at a picture start, and filling them
// from the encoder's configuration.
#pragma once

#include "codec.h"

namespace vexa {

int InterpretSPS(Bitstream *bs, seq_paramset_t *sps);
// pps is read against the SPS table as it stands (for the 8x8 tail).
int InterpretPPS(Bitstream *bs, pic_paramset_t *pps, const seq_paramset_t *sps_table);
int readVUI(Bitstream *bs, VUI *vui);
int readHRD(Bitstream *bs, VUI_Hrd *hrd);

int ProcessSPS(codec *c, Bitstream *bs);
int ProcessPPS(codec *c, Bitstream *bs);

// Takes the active SPS and PPS into use: geometry, chroma format, cropping,
// dequantisation tables. Sets *restart when the sequence must restart (new
// picture memory). 0 or -1.
int UseParameterSet(codec *c, frameparam *fp, int *restart);

// Chroma plane size for internal format 0 (4:2:0) or 1 (4:4:4); -1 otherwise.
int GetChrominanceSize(int format, int width, int height, int *wc, int *hc);

// Fills sps[0] and pps[0] from the encoder configuration in cp.cfg and makes
// them the active parameter sets.
void InitParameterSetStructures(codec *c);

}  // namespace vexa
