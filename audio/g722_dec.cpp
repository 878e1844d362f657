/*
 * Turns G.722 bytes back into sample pairs. The low six bits of a byte go through the lower-band
 * decoder and the top two through the upper-band one, up to qmf_chunk bytes per pass, then the
 * receive filter bank merges both bands. What must survive between calls lives in the caller's
 * g722_state, so reset it once and feed the bytes in stream order.
 */
#include "g722.h"

#include <algorithm>

#include "g722_basicop.h"
#include "g722_sbadpcm.h"

namespace g722 {

static short limit14(short x) { return x > 16383 ? short(16383) : (x < -16384 ? short(-16384) : x); }

// Lower sub-band decoder: a 6-bit code (read at the mode's resolution) to a
// sample. The predictor always runs on the 4-bit core, whatever the mode.
static short lsbdec(short ilr, int mode, int reset, g722_state* st) {
    if (reset) {
        reset_lower(st);
        return 0;
    }
    // Both inverse quantisers need the scale factor this code was made with, so they run before
    // scalel replaces detl.
    short dl = invqbl(ilr, st->detl, mode);
    short rl = limit14(add(st->sl, dl));
    short dlt = invqal(ilr, st->detl);
    st->nbl = logscl(ilr, st->nbl);
    st->detl = scalel(st->nbl);
    predictor_update<lower_fields>(st, dlt);
    return rl;
}

static short hsbdec(short ih, int reset, g722_state* st) {
    if (reset) {
        reset_upper(st);
        return 0;
    }
    short dh = invqah(ih, st->deth);
    short rh = limit14(add(st->sh, dh));
    st->nbh = logsch(ih, st->nbh);
    st->deth = scaleh(st->nbh);
    predictor_update<upper_fields>(st, dh);
    return rh;
}

}  // namespace g722

void g722_reset_decoder(g722_state* state) {
    // Clearing the flag is enough: qmf_rx zeroes its delay line on its next call.
    state->qmf_rx_init = 0;
    g722::lsbdec(0, 1, 1, state);
    g722::hsbdec(0, 1, state);
}

long g722_decode(const unsigned char* codes, short* samples, int mode, long count, g722_state* state) {
    if (count <= 0 || mode < 1 || mode > 3) return 0;
    short rl[g722::qmf_chunk];
    short rh[g722::qmf_chunk];
    for (long done = 0; done < count;) {
        int n = int(std::min<long>(count - done, g722::qmf_chunk));
        for (int k = 0; k < n; k++) {
            rl[k] = g722::lsbdec(codes[done + k] & 0x3F, mode, 0, state);
            rh[k] = g722::hsbdec(codes[done + k] >> 6, 0, state);
        }
        // Each byte yields two samples: 200 bytes run as 160 and 40, the second pass writing from
        // sample 320.
        g722::qmf_rx(rl, rh, n, samples + 2 * done, state);
        done += n;
    }
    return 2 * count;
}
