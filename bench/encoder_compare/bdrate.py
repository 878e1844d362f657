"""Bjontegaard delta rate: the average bit-rate difference of two encoders over
the quality range both cover, from their rate/PSNR points.

log10(rate) is interpolated as a function of PSNR, either piecewise by monotone
cubic Hermite segments ("pchip", the default: it never overshoots between
points) or by one cubic polynomial fitted through all points ("cubic", the
classic form; needs four points). The two curves are integrated over the
overlap of their PSNR ranges; the mean difference d gives (10^d - 1) x 100 %.
Negative means the test encoder needs fewer bits for the same quality.
"""

import math

import numpy as np


def _sorted_points(rates, psnrs):
    if len(rates) != len(psnrs) or len(rates) < 2:
        raise ValueError("BD-rate needs at least two rate/PSNR pairs per encoder")
    if any(not (r > 0) or not math.isfinite(r) for r in rates):
        raise ValueError("BD-rate needs positive rates")
    if any(not math.isfinite(p) for p in psnrs):
        raise ValueError("BD-rate needs finite PSNRs")
    pts = sorted(zip(psnrs, rates))
    x = np.array([p for p, _ in pts], dtype=float)
    if np.any(np.diff(x) <= 0):
        raise ValueError("BD-rate needs distinct PSNRs")
    y = np.log10(np.array([r for _, r in pts], dtype=float))
    return x, y


def _pchip_slopes(x, y):
    h = np.diff(x)
    d = np.diff(y) / h
    n = len(x)
    m = np.zeros(n)
    if n == 2:
        m[:] = d[0]
        return m
    for k in range(1, n - 1):
        if d[k - 1] * d[k] > 0:
            w1 = 2 * h[k] + h[k - 1]
            w2 = h[k] + 2 * h[k - 1]
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k])

    def end(h0, h1, d0, d1):
        s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if np.sign(s) != np.sign(d0):
            return 0.0
        if np.sign(d0) != np.sign(d1) and abs(s) > abs(3 * d0):
            return 3 * d0
        return s

    m[0] = end(h[0], h[1], d[0], d[1])
    m[-1] = end(h[-1], h[-2], d[-1], d[-2])
    return m


def pchip_integral(x, y, lo, hi):
    """Integral of the monotone cubic Hermite interpolant of (x, y) from lo to
    hi, both inside [x[0], x[-1]]; x strictly increasing."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    m = _pchip_slopes(x, y)

    def from_start(v):
        # Integral from x[0] to v: whole segments, then part of the last one.
        total = 0.0
        for k in range(len(x) - 1):
            h = x[k + 1] - x[k]
            if v <= x[k]:
                break
            t = min(1.0, (v - x[k]) / h)
            t2, t3, t4 = t * t, t * t * t, t * t * t * t
            total += h * (y[k] * (t4 / 2 - t3 + t) + h * m[k] * (t4 / 4 - 2 * t3 / 3 + t2 / 2) +
                          y[k + 1] * (-t4 / 2 + t3) + h * m[k + 1] * (t4 / 4 - t3 / 3))
        return total

    return from_start(hi) - from_start(lo)


def _cubic_integral(x, y, lo, hi):
    if len(x) < 4:
        raise ValueError("the cubic fit needs four rate/PSNR pairs per encoder")
    c = np.polyfit(x, y, 3)
    antiderivative = np.polyint(c)
    return np.polyval(antiderivative, hi) - np.polyval(antiderivative, lo)


def bd_rate(ref_rates, ref_psnrs, test_rates, test_psnrs, method="pchip"):
    """BD-rate of test against ref in percent (ValueError when it is not
    defined: too few points, equal PSNRs, PSNR ranges that do not overlap)."""
    xr, yr = _sorted_points(ref_rates, ref_psnrs)
    xt, yt = _sorted_points(test_rates, test_psnrs)
    lo = max(xr[0], xt[0])
    hi = min(xr[-1], xt[-1])
    if hi <= lo:
        raise ValueError("the PSNR ranges do not overlap")
    if method == "pchip":
        integral = pchip_integral
    elif method == "cubic":
        integral = _cubic_integral
    else:
        raise ValueError("unknown BD-rate method " + method)
    mean_diff = (integral(xt, yt, lo, hi) - integral(xr, yr, lo, hi)) / (hi - lo)
    return (10 ** mean_diff - 1) * 100
