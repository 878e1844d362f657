#include "g722.h"

#include <algorithm>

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
    // The reference scans for the first interval mil (1..30) whose upper
    // level mult(q6[mil] * 8, detl) exceeds wd. The levels rise with mil, so
    // mil - 1 is the number of levels 1..29 that wd reaches, and wd >=
    // (q * detl) >> 15 holds exactly when (wd + 1) << 15 > q * detl: a
    // branch-free count gives the same interval.
    const int32_t lhs = (int32_t(wd) + 1) << 15;
    int mil = 1;
    for (int i = 1; i < 30; i++) mil += lhs > int32_t(q6[i]) * 8 * detl;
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
    predictor_update<lower_fields>(st, dlt);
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
    predictor_update<upper_fields>(st, dh);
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
    const long pairs = count / 2;
    short xl[g722::qmf_chunk];
    short xh[g722::qmf_chunk];
    for (long done = 0; done < pairs;) {
        int n = int(std::min<long>(pairs - done, g722::qmf_chunk));
        // The filter bank feeds forward, so a whole chunk is split first.
        g722::qmf_tx(samples + 2 * done, n, xl, xh, state);
        for (int k = 0; k < n; k++) {
            short il = g722::lsbcod(xl[k], 0, state);
            short ih = g722::hsbcod(xh[k], 0, state);
            codes[done + k] = static_cast<unsigned char>((ih << 6) | il);
        }
        done += n;
    }
    return pairs;
}
