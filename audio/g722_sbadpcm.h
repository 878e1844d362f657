// Sub-band ADPCM tools shared by the G.722 encoder and decoder.
#pragma once

#include "g722.h"

namespace g722 {

// The per-band predictor, addressed by pointers into the state record, so the
// lower and the upper band run the same update code.
struct band_view {
    short* a;    // pole coefficients [3]
    short* b;    // zero coefficients [7]
    short* d;    // quantised differences [7]
    short* p;    // partial reconstructions [3]
    short* r;    // reconstructions [3]
    short* s;    // signal estimate
    short* sp;   // pole-section estimate
    short* sz;   // zero-section estimate
};

band_view lower_band(g722_state* st);
band_view upper_band(g722_state* st);

short invqal(short il, short detl);         // 4-bit inverse quantiser of the lower band
short invqbl(short ilr, short detl, int mode);  // mode-dependent inverse quantiser
short invqah(short ih, short deth);
short logscl(short il, short nbl);
short scalel(short nbl);
short logsch(short ih, short nbh);
short scaleh(short nbh);
void upzero(short dlt, short* dlti, short* bli);
short uppol2(short al1, short al2, short plt, short plt1, short plt2);
short uppol1(short al1, short apl2, short plt, short plt1);
short filtez(const short* dlti, const short* bli);
short filtep(short rlt1, short al1, short rlt2, short al2);

// Predictor adaptation after the quantised difference d of one sample:
// updates coefficients and delay lines and computes the estimates for the
// next sample. Shared by both bands and both directions.
void predictor_update(const band_view& v, short d);

// Resets a band's ADPCM fields; det is its initial scale factor.
void reset_lower(g722_state* st);
void reset_upper(g722_state* st);

void qmf_tx(short xin0, short xin1, short* xl, short* xh, g722_state* st);
void qmf_rx(short rl, short rh, short* xout1, short* xout2, g722_state* st);

}  // namespace g722
