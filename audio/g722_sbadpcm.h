// Sub-band ADPCM tools shared by the G.722 encoder and decoder.
#pragma once

#include <cstdint>
#include <cstring>

#include "g722.h"
#include "g722_basicop.h"
#include "g722_tables.h"

namespace g722 {

// The fields of one band's predictor, named at compile time, so the lower
// and the upper band run the same update code and the compiler sees which
// fields of the record each access touches.
struct lower_fields {
    static short* a(g722_state* st) { return st->al; }    // pole coefficients [3]
    static short* b(g722_state* st) { return st->bl; }    // zero coefficients [7]
    static short* d(g722_state* st) { return st->dlt; }   // quantised differences [7]
    static short* p(g722_state* st) { return st->plt; }   // partial reconstructions [3]
    static short* r(g722_state* st) { return st->rlt; }   // reconstructions [3]
    static short& s(g722_state* st) { return st->sl; }    // signal estimate
    static short& sp(g722_state* st) { return st->spl; }  // pole-section estimate
    static short& sz(g722_state* st) { return st->szl; }  // zero-section estimate
};
struct upper_fields {
    static short* a(g722_state* st) { return st->ah; }
    static short* b(g722_state* st) { return st->bh; }
    static short* d(g722_state* st) { return st->dh; }
    static short* p(g722_state* st) { return st->ph; }
    static short* r(g722_state* st) { return st->rh; }
    static short& s(g722_state* st) { return st->sh; }
    static short& sp(g722_state* st) { return st->sph; }
    static short& sz(g722_state* st) { return st->szh; }
};

// The tools are inline: they run per sample, and the encoder and decoder
// files call them in their inner loops.
inline short scaled_level(short detl, short level) { return mult(detl, level); }

inline short invqal(short il, short detl) {
    short ri = risil4[(il >> 2) & 15];
    short level = qq4[ri < 0 ? -ri : ri];
    return scaled_level(detl, ri < 0 ? negate(level) : level);
}

inline short invqbl(short ilr, short detl, int mode) {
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

inline short invqah(short ih, short deth) { return mult(deth, qq2[ih & 3]); }

inline short logscl(short il, short nbl) {
    short ri = risil4[(il >> 2) & 15];
    short wd = mult(nbl, 32512);
    short nbpl = add(wd, wl[ri < 0 ? -ri : ri]);
    if (nbpl < 0) nbpl = 0;
    if (nbpl > 18432) nbpl = 18432;
    return nbpl;
}

inline short scalel(short nbl) {
    short wd1 = shr(nbl, 6) & 31;
    short wd2 = shr(nbl, 11);
    short wd3 = shr(ilb[wd1], sub(8, wd2));
    return shl(wd3, 2);
}

inline short logsch(short ih, short nbh) {
    short wd = mult(nbh, 32512);
    short nbph = add(wd, wh[rih2[ih & 3]]);
    if (nbph < 0) nbph = 0;
    if (nbph > 22528) nbph = 22528;
    return nbph;
}

inline short scaleh(short nbh) {
    short wd1 = shr(nbh, 6) & 31;
    short wd2 = shr(nbh, 11);
    short wd3 = shr(ilb[wd1], sub(10, wd2));
    return shl(wd3, 2);
}

inline void upzero(short dlt, short* dlti, short* bli) {
    dlti[0] = dlt;
    const int wd1 = dlt == 0 ? 0 : 128;
    const int sg0 = dlt >> 15;
    // Neither step can overflow (|b * 32640 >> 15| <= 32640, plus 128), so
    // the reference's saturating add and mult reduce to plain arithmetic.
    for (int i = 6; i > 0; i--) {
        int wd2 = sg0 == (dlti[i] >> 15) ? wd1 : -wd1;
        bli[i] = static_cast<short>(wd2 + ((int32_t(bli[i]) * 32640) >> 15));
    }
    short d5 = dlti[5], d4 = dlti[4], d3 = dlti[3], d2 = dlti[2], d1 = dlti[1];
    dlti[6] = d5;
    dlti[5] = d4;
    dlti[4] = d3;
    dlti[3] = d2;
    dlti[2] = d1;
    dlti[1] = dlti[0];
}

inline short uppol2(short al1, short al2, short plt, short plt1, short plt2) {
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

inline short uppol1(short al1, short apl2, short plt, short plt1) {
    short sg0 = shr(plt, 15);
    short sg1 = shr(plt1, 15);
    short wd1 = sg0 == sg1 ? 192 : -192;
    short wd2 = mult(al1, 32640);
    short apl1 = add(wd1, wd2);
    short wd3 = sub(15360, apl2);
    if (apl1 > wd3) apl1 = wd3;
    if (apl1 < negate(wd3)) apl1 = negate(wd3);
    return apl1;
}

inline short filtez(const short* dlti, const short* bli) {
    // |dlt| <= 10228 (the largest scale factor times the largest 4-bit
    // level), so doubling it and the product cannot saturate; the running
    // sum can, and keeps the reference's saturating add.
    short sz = 0;
    for (int i = 6; i > 0; i--) sz = add(sz, static_cast<short>((int32_t(2 * dlti[i]) * bli[i]) >> 15));
    return sz;
}

inline short filtep(short rlt1, short al1, short rlt2, short al2) {
    short wd1 = mult(al1, add(rlt1, rlt1));
    short wd2 = mult(al2, add(rlt2, rlt2));
    return add(wd1, wd2);
}

template <typename Band>
inline void predictor_update(g722_state* st, short d) {
    // d is the quantised difference of this sample; the band's estimates are
    // those used to code it. Then upzero, uppol2, uppol1, the delays, filtez
    // and filtep, in the reference's order.
    short* const a = Band::a(st);
    short* const p = Band::p(st);
    short* const r = Band::r(st);
    short pt = add(d, Band::sz(st));
    upzero(d, Band::d(st), Band::b(st));
    short a2 = uppol2(a[1], a[2], pt, p[1], p[2]);
    short a1 = uppol1(a[1], a2, pt, p[1]);
    a[2] = a2;
    a[1] = a1;
    short rt = add(Band::s(st), d);
    r[0] = rt;
    r[2] = r[1];
    r[1] = rt;
    p[0] = pt;
    p[2] = p[1];
    p[1] = pt;
    short sz = filtez(Band::d(st), Band::b(st));
    short sp = filtep(rt, a1, r[2], a2);
    Band::sz(st) = sz;
    Band::sp(st) = sp;
    Band::s(st) = add(sp, sz);
}

inline void reset_lower(g722_state* st) {
    std::memset(st->al, 0, sizeof st->al);
    std::memset(st->bl, 0, sizeof st->bl);
    std::memset(st->dlt, 0, sizeof st->dlt);
    std::memset(st->plt, 0, sizeof st->plt);
    std::memset(st->rlt, 0, sizeof st->rlt);
    st->detl = 32;
    st->nbl = 0;
    st->sl = st->spl = st->szl = 0;
}

inline void reset_upper(g722_state* st) {
    std::memset(st->ah, 0, sizeof st->ah);
    std::memset(st->bh, 0, sizeof st->bh);
    std::memset(st->dh, 0, sizeof st->dh);
    std::memset(st->ph, 0, sizeof st->ph);
    std::memset(st->rh, 0, sizeof st->rh);
    st->deth = 8;
    st->nbh = 0;
    st->sh = st->sph = st->szh = 0;
}

// The QMF sums as plain dot products over a window of 24 samples (so the
// compiler can use packed multiply-adds): coefficient rows with the odd or
// even taps negated or zeroed give the sum and difference of the two
// polyphase halves directly. |sum| <= 32768 * sum|h| < 2^29, so the
// reference's saturating 32-bit adds never saturate and plain adds agree.
// The rows are reversed, as the work buffers below run oldest first.
struct qmf_rows {
    short sum[24];   // h
    short diff[24];  // h, odd taps negated
    short even[24];  // h, odd taps zero
    short odd[24];   // h, even taps zero
};
extern const qmf_rows qmf_reversed_rows;

inline int32_t qmf_dot(const short* x, const short* h) {
    int32_t s = 0;
    for (int j = 0; j < 24; j++) s += int32_t(x[j]) * h[j];
    return s;
}

// Pairs handled per pass of the filters: the work buffer holds the delay
// line and the pass's samples in time order, so no delay line is shifted.
constexpr int qmf_chunk = 160;

// Transmit QMF over `pairs` (<= qmf_chunk) sample pairs. The state's delay
// line holds the input newest first; of each pair the later sample is the
// newer one, as the reference feeds (s1, s0).
inline void qmf_tx(const short* pcm, int pairs, short* xl, short* xh, g722_state* st) {
    short* x = st->qmf_tx_delay;
    if (!st->qmf_tx_init) {
        std::memset(st->qmf_tx_delay, 0, sizeof st->qmf_tx_delay);
        st->qmf_tx_init = 1;
    }
    short buf[24 + 2 * qmf_chunk];
    for (int j = 0; j < 24; j++) buf[23 - j] = x[j];
    std::memcpy(buf + 24, pcm, sizeof(short) * 2 * size_t(pairs));
    const qmf_rows& h = qmf_reversed_rows;
    for (int k = 0; k < pairs; k++) {
        const short* w = buf + 2 * k + 2;
        xl[k] = sat16(qmf_dot(w, h.sum) >> 14);   // (xa + xb) >> 14
        xh[k] = sat16(qmf_dot(w, h.diff) >> 14);  // (xa - xb) >> 14
    }
    for (int j = 0; j < 24; j++) x[j] = buf[2 * pairs + 23 - j];
}

// Receive QMF over `pairs` sub-band sample pairs into 2 * pairs samples.
// The delay line holds difference and sum signals, newest first.
inline void qmf_rx(const short* rl, const short* rh, int pairs, short* out, g722_state* st) {
    short* x = st->qmf_rx_delay;
    if (!st->qmf_rx_init) {
        std::memset(st->qmf_rx_delay, 0, sizeof st->qmf_rx_delay);
        st->qmf_rx_init = 1;
    }
    short buf[24 + 2 * qmf_chunk];
    for (int j = 0; j < 24; j++) buf[23 - j] = x[j];
    for (int k = 0; k < pairs; k++) {
        buf[24 + 2 * k] = add(rl[k], rh[k]);      // sum (older slot)
        buf[24 + 2 * k + 1] = sub(rl[k], rh[k]);  // difference (newer slot)
    }
    const qmf_rows& h = qmf_reversed_rows;
    for (int k = 0; k < pairs; k++) {
        const short* w = buf + 2 * k + 2;
        out[2 * k] = sat16(qmf_dot(w, h.even) >> 11);
        out[2 * k + 1] = sat16(qmf_dot(w, h.odd) >> 11);
    }
    for (int j = 0; j < 24; j++) x[j] = buf[2 * pairs + 23 - j];
}

}  // namespace g722
