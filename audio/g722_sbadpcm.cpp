/*
 * Per-sample arithmetic of the two G.722 sub-bands and the filters that split and join them. A
 * code is dequantised with the present scale factor, the log scale factor is adapted and turned
 * into the next linear one, and predictor_update then refreshes the coefficients, delays and
 * signal estimate. All state sits in g722_state, and band_view points into it so that both bands
 * share one predictor.
 */
#include "g722_sbadpcm.h"

#include <cstring>

#include "g722_basicop.h"
#include "g722_tables.h"

namespace g722 {

band_view lower_band(g722_state* st) {
    return {st->al, st->bl, st->dlt, st->plt, st->rlt, &st->sl, &st->spl, &st->szl};
}

band_view upper_band(g722_state* st) {
    return {st->ah, st->bh, st->dh, st->ph, st->rh, &st->sh, &st->sph, &st->szh};
}

static short scaled_level(short detl, short level) { return mult(detl, level); }

// Drops the two low bits, so codes 20 to 23 all read entry 5. The entry's sign is the sign of the
// difference and its magnitude picks the level.
short invqal(short il, short detl) {
    short ri = risil4[(il >> 2) & 15];
    short level = qq4[ri < 0 ? -ri : ri];
    return scaled_level(detl, ri < 0 ? negate(level) : level);
}

// Mode 2 ignores the lowest code bit and mode 3 the lowest two; any other mode uses all six.
short invqbl(short ilr, short detl, int mode) {
    short ri;
    short level;
    switch (mode) {
    case 2:
        ri = risil5[(ilr >> 1) & 31];
        level = qq5[ri < 0 ? -ri : ri];
        break;
    case 3:
        ri = risil4[(ilr >> 2) & 15];
        level = qq4[ri < 0 ? -ri : ri];
        break;
    default:
        ri = risil6[ilr & 63];
        level = qq6[ri < 0 ? -ri : ri];
        break;
    }
    return scaled_level(detl, ri < 0 ? negate(level) : level);
}

short invqah(short ih, short deth) { return mult(deth, qq2[ih & 3]); }

// Leaky adaptation: 32512 / 32768 keeps 127/128 of the old value, so 12800 decays to 12700 before
// the code's step is added. The clamp bounds the shift in scalel.
short logscl(short il, short nbl) {
    short ri = risil4[(il >> 2) & 15];
    short wd = mult(nbl, 32512);
    short nbpl = add(wd, wl[ri < 0 ? -ri : ri]);
    if (nbpl < 0) nbpl = 0;
    if (nbpl > 18432) nbpl = 18432;
    return nbpl;
}

// Log to linear: bits 6 to 10 pick the table entry, the bits above them the shift. At the limit
// 18432 the shift is 8 - 9 = -1, which shr performs as a left shift.
short scalel(short nbl) {
    short wd1 = shr(nbl, 6) & 31;
    short wd2 = shr(nbl, 11);
    short wd3 = shr(ilb[wd1], sub(8, wd2));
    return shl(wd3, 2);
}

short logsch(short ih, short nbh) {
    short wd = mult(nbh, 32512);
    short nbph = add(wd, wh[rih2[ih & 3]]);
    if (nbph < 0) nbph = 0;
    if (nbph > 22528) nbph = 22528;
    return nbph;
}

short scaleh(short nbh) {
    short wd1 = shr(nbh, 6) & 31;
    short wd2 = shr(nbh, 11);
    short wd3 = shr(ilb[wd1], sub(10, wd2));
    return shl(wd3, 2);
}

// Moves each zero coefficient by 128, up where the new difference and the delayed one agree in
// sign, down otherwise, after a 255/256 leak: 2560 becomes 2550, then 2678 or 2422. A zero
// difference leaves only the leak.
void upzero(short dlt, short* dlti, short* bli) {
    dlti[0] = dlt;
    short wd1 = dlt == 0 ? 0 : 128;
    short sg0 = shr(dlt, 15);
    for (int i = 6; i > 0; i--) {
        short sgi = shr(dlti[i], 15);
        short wd2 = sg0 == sgi ? wd1 : negate(wd1);
        short wd3 = mult(bli[i], 32640);
        bli[i] = add(wd2, wd3);
    }
    // Shift only after the loop above, which compares the new difference with the old ones;
    // running downwards keeps entries from being overwritten before they are copied.
    for (int i = 6; i > 0; i--) dlti[i] = dlti[i - 1];
}

// With al1 = 3200, al2 = 0 and all signs equal, the result is -100 + 128 = 28.
short uppol2(short al1, short al2, short plt, short plt1, short plt2) {
    short sg0 = shr(plt, 15);
    short sg1 = shr(plt1, 15);
    short sg2 = shr(plt2, 15);
    short wd1 = shl(al1, 2);
    short wd2 = sg0 == sg1 ? negate(wd1) : wd1;
    wd2 = shr(wd2, 7);
    short wd3 = sg0 == sg2 ? 128 : -128;
    short wd4 = add(wd2, wd3);
    short wd5 = mult(al2, 32512);
    short apl2 = add(wd4, wd5);
    if (apl2 > 12288) apl2 = 12288;
    if (apl2 < -12288) apl2 = -12288;
    return apl2;
}

short uppol1(short al1, short apl2, short plt, short plt1) {
    short sg0 = shr(plt, 15);
    short sg1 = shr(plt1, 15);
    short wd1 = sg0 == sg1 ? 192 : -192;
    short wd2 = mult(al1, 32640);
    short apl1 = add(wd1, wd2);
    // The limit depends on the new second coefficient: apl2 = 12288 leaves apl1 only -3072 to
    // 3072.
    short wd3 = sub(15360, apl2);
    if (apl1 > wd3) apl1 = wd3;
    if (apl1 < negate(wd3)) apl1 = negate(wd3);
    return apl1;
}

short filtez(const short* dlti, const short* bli) {
    short sz = 0;
    // add saturates at each step, so the order of summation can affect the result.
    for (int i = 6; i > 0; i--) sz = add(sz, mult(add(dlti[i], dlti[i]), bli[i]));
    return sz;
}

short filtep(short rlt1, short al1, short rlt2, short al2) {
    short wd1 = mult(al1, add(rlt1, rlt1));
    short wd2 = mult(al2, add(rlt2, rlt2));
    return add(wd1, wd2);
}

void predictor_update(const band_view& v, short d) {
    // d is the quantised difference of this sample; *v.s and *v.sz are the
    // estimates that were used to code it.
    short p = add(d, *v.sz);
    upzero(d, v.d, v.b);
    // Both updates take the old a[1] and the undelayed p history, so results are stored only
    // afterwards; a2 comes first because it bounds a1.
    short a2 = uppol2(v.a[1], v.a[2], p, v.p[1], v.p[2]);
    short a1 = uppol1(v.a[1], a2, p, v.p[1]);
    v.a[2] = a2;
    v.a[1] = a1;
    // Needs the old estimate, which the last line of this function overwrites.
    short r = add(*v.s, d);
    v.r[0] = r;
    v.r[2] = v.r[1];
    v.r[1] = r;
    v.p[0] = p;
    v.p[2] = v.p[1];
    v.p[1] = p;
    *v.sz = filtez(v.d, v.b);
    *v.sp = filtep(v.r[1], v.a[1], v.r[2], v.a[2]);
    *v.s = add(*v.sp, *v.sz);
}

void reset_lower(g722_state* st) {
    std::memset(st->al, 0, sizeof st->al);
    std::memset(st->bl, 0, sizeof st->bl);
    std::memset(st->dlt, 0, sizeof st->dlt);
    std::memset(st->plt, 0, sizeof st->plt);
    std::memset(st->rlt, 0, sizeof st->rlt);
    // A zero scale factor would dequantise the first code to 0 whatever its value.
    st->detl = 32;
    st->nbl = 0;
    st->sl = st->spl = st->szl = 0;
}

void reset_upper(g722_state* st) {
    std::memset(st->ah, 0, sizeof st->ah);
    std::memset(st->bh, 0, sizeof st->bh);
    std::memset(st->dh, 0, sizeof st->dh);
    std::memset(st->ph, 0, sizeof st->ph);
    std::memset(st->rh, 0, sizeof st->rh);
    st->deth = 8;
    st->nbh = 0;
    st->sh = st->sph = st->szh = 0;
}

// Transmit QMF: xin0 is the newer sample of the pair, xin1 the older. The
// delay line holds the input newest first.
void qmf_tx(short xin0, short xin1, short* xl, short* xh, g722_state* st) {
    short* x = st->qmf_tx_delay;
    if (!st->qmf_tx_init) {
        std::memset(st->qmf_tx_delay, 0, sizeof st->qmf_tx_delay);
        st->qmf_tx_init = 1;
    }
    // Drops the two oldest samples and frees slots 0 and 1 for the new pair.
    std::memmove(x + 2, x, 22 * sizeof(short));
    x[0] = xin0;
    x[1] = xin1;
    // Even and odd taps are summed apart, so one pass serves both bands: their sum gives the low
    // band, their difference the high band.
    int32_t xa = 0;
    int32_t xb = 0;
    for (int i = 0; i < 12; i++) {
        xa = L_add(xa, int32_t(x[2 * i]) * qmf_coeffs[2 * i]);
        xb = L_add(xb, int32_t(x[2 * i + 1]) * qmf_coeffs[2 * i + 1]);
    }
    *xl = sat16(L_shr(L_add(xa, xb), 14));
    *xh = sat16(L_shr(L_add(xa, -xb), 14));
}

// Receive QMF: the delay line holds sum and difference signals, newest first.
void qmf_rx(short rl, short rh, short* xout1, short* xout2, g722_state* st) {
    short* x = st->qmf_rx_delay;
    if (!st->qmf_rx_init) {
        std::memset(st->qmf_rx_delay, 0, sizeof st->qmf_rx_delay);
        st->qmf_rx_init = 1;
    }
    std::memmove(x + 2, x, 22 * sizeof(short));
    x[0] = sub(rl, rh);  // difference
    x[1] = add(rl, rh);  // sum
    // Even taps meet only differences and form the first output sample; odd taps meet only sums
    // and form the second.
    int32_t o1 = 0;
    int32_t o2 = 0;
    for (int i = 0; i < 12; i++) {
        o1 = L_add(o1, int32_t(x[2 * i]) * qmf_coeffs[2 * i]);
        o2 = L_add(o2, int32_t(x[2 * i + 1]) * qmf_coeffs[2 * i + 1]);
    }
    *xout1 = sat16(L_shr(o1, 11));
    *xout2 = sat16(L_shr(o2, 11));
}

}  // namespace g722
