// G.722 wideband codec (64 kbit/s sub-band ADPCM), bit-exact in the 16-bit
// fixed-point arithmetic of the ITU-T reference.
#pragma once

// One direction (encoder or decoder) of one stream. The sub-band fields are
// shared by the coder and decoder sides, so each direction needs its own
// record. Kept by value by its owner; reset once, then carried across packets.
struct g722_state {
    // Lower sub-band ADPCM.
    short al[3];   // pole predictor coefficients (index 0 unused)
    short bl[7];   // zero predictor coefficients (index 0 unused)
    short detl;    // quantiser scale factor
    short dlt[7];  // quantised difference signal, dlt[0] newest
    short nbl;     // logarithmic scale factor
    short plt[3];  // partially reconstructed signal, plt[0] newest
    short rlt[3];  // reconstructed signal, rlt[0] newest
    // Upper sub-band ADPCM.
    short ah[3];
    short bh[7];
    short deth;
    short dh[7];
    short ph[3];
    short rh[3];
    // Estimates for the next sample of each band.
    short sl, spl, szl;
    short nbh, sh, sph, szh;
    // Quadrature mirror filters.
    short qmf_tx_init;
    short qmf_tx_delay[24];
    short qmf_rx_init;
    short qmf_rx_delay[24];
};

void g722_reset_encoder(g722_state* state);
// Codes count samples (16 kHz) in pairs into count / 2 bytes; returns the bytes
// written, 0 when count < 2. An odd last sample is ignored.
long g722_encode(const short* samples, unsigned char* codes, long count, g722_state* state);

void g722_reset_decoder(g722_state* state);
// Decodes count bytes into 2 * count samples; returns 2 * count, 0 when count
// <= 0 or mode is not 1 (64 kbit/s), 2 (56 kbit/s) or 3 (48 kbit/s).
long g722_decode(const unsigned char* codes, short* samples, int mode, long count, g722_state* state);
