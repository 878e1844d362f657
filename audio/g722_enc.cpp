#include "g722.h"
#include "g722_basicop.h"
#include "g722_sbadpcm.h"
#include "g722_tables.h"

namespace g722 {

// Magnitude in one's complement, as the reference quantisers take it: a
// negative e maps to -e - 1, so both signs share the decision levels.
static short quant_magnitude(short e) { return e >= 0 ? e : static_cast<short>((32767 - e) & 32767); }

// Decision levels are kept in the standard's units; like the output levels
// they are scaled by 8 against the scale factor.
static short quantl(short el, short detl) {
    short wd = quant_magnitude(el);
    int mil = 1;
    while (mil < 30 && wd >= mult(shl(q6[mil], 3), detl)) mil++;
    return el >= 0 ? ilp[mil] : iln[mil];
}

static short quanth(short eh, short deth) {
    short wd = quant_magnitude(eh);
    int mih = wd >= mult(shl(q2, 3), deth) ? 2 : 1;
    return eh >= 0 ? ihp[mih] : ihn[mih];
}

// Lower sub-band encoder: one sample to a 6-bit code.
static short lsbcod(short xl, int reset, g722_state* st) {
    if (reset) {
        reset_lower(st);
        return 0;
    }
    short el = sub(xl, st->sl);
    short il = quantl(el, st->detl);
    short dlt = invqal(il, st->detl);
    st->nbl = logscl(il, st->nbl);
    st->detl = scalel(st->nbl);
    predictor_update(lower_band(st), dlt);
    return il;
}

// Upper sub-band encoder: one sample to a 2-bit code.
static short hsbcod(short xh, int reset, g722_state* st) {
    if (reset) {
        reset_upper(st);
        return 0;
    }
    short eh = sub(xh, st->sh);
    short ih = quanth(eh, st->deth);
    short dh = invqah(ih, st->deth);
    st->nbh = logsch(ih, st->nbh);
    st->deth = scaleh(st->nbh);
    predictor_update(upper_band(st), dh);
    return ih;
}

}  // namespace g722

void g722_reset_encoder(g722_state* state) {
    state->qmf_tx_init = 0;
    g722::lsbcod(0, 1, state);
    g722::hsbcod(0, 1, state);
}

long g722_encode(const short* samples, unsigned char* codes, long count, g722_state* state) {
    if (count < 2) return 0;
    long pairs = count / 2;
    for (long n = 0; n < pairs; n++) {
        short xl;
        short xh;
        g722::qmf_tx(samples[2 * n + 1], samples[2 * n], &xl, &xh, state);
        short il = g722::lsbcod(xl, 0, state);
        short ih = g722::hsbcod(xh, 0, state);
        codes[n] = static_cast<unsigned char>((ih << 6) | il);
    }
    return pairs;
}
