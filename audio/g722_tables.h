// Constant tables of ITU-T G.722 (sub-band ADPCM and QMF), one copy shared by
// the encoder and the decoder.
#pragma once

namespace g722 {

// Lower band 6-bit quantiser decision levels (block QUANTL) in the standard's
// units (compared as q6 * 8 against the scale factor); q6[mil] is the upper
// bound of interval mil - 1, mil = 1..30.
extern const short q6[32];
// 6-bit codes of quantiser interval mil, negative and positive differences.
extern const short iln[32];
extern const short ilp[32];

// Inverse quantiser output levels, scaled by 8, indexed by magnitude (1..n).
extern const short qq4[8];   // 4-bit: the predictor path of both bands' lower coder
extern const short qq5[16];  // 5-bit: lower band at 56 kbit/s
extern const short qq6[31];  // 6-bit: lower band at 64 kbit/s

// Signed magnitude index of each code at each resolution (sign = difference sign).
extern const short risil4[16];
extern const short risil5[32];
extern const short risil6[64];

// Scale-factor adaptation: log-domain multipliers (blocks LOGSCL, LOGSCH)
// and the 2^x table of the scale-factor conversion (blocks SCALEL, SCALEH).
extern const short wl[8];
extern const short wh[3];
extern const short rih2[4];
extern const short ilb[32];

// Upper band 2-bit quantiser (QUANTH / INVQAH).
constexpr short q2 = 564;
extern const short ihn[3];
extern const short ihp[3];
extern const short qq2[4];  // indexed by the 2-bit code, signed, scaled by 8

// QMF coefficients h0..h23 (clause 4, symmetric).
extern const short qmf_coeffs[24];

}  // namespace g722
