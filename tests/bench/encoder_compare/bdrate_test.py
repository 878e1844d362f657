"""BD-rate against cases worked out by hand."""

import math
import os
import sys
import unittest

sys.path.insert(0, os.environ.get("ENCODER_COMPARE_DIR", ""))
from bdrate import bd_rate, pchip_integral  # noqa: E402

PSNRS = [30.0, 33.0, 36.0, 39.0]
# log10(rate) linear in PSNR: every interpolation reproduces it exactly.
RATES = [10 ** (0.05 * p) for p in PSNRS]


class BdRateTest(unittest.TestCase):
    def test_hand_computed_cases(self):
        cubic = [10 ** (2 + 0.001 * (p - 30) ** 3 - 0.02 * (p - 30) ** 2 + 0.1 * (p - 30)) for p in PSNRS]
        cases = [
            # name, ref rates, ref PSNRs, test rates, test PSNRs, methods, expected %
            ("10 % more bits everywhere", RATES, PSNRS, [r * 1.1 for r in RATES], PSNRS, ("pchip", "cubic"), 10.0),
            ("1 dB better at the same rates: overlap 31 to 39 dB", RATES, PSNRS, RATES, [p + 1 for p in PSNRS],
             ("pchip", "cubic"), (10 ** -0.05 - 1) * 100),
            ("points in any order", RATES[::-1], PSNRS[::-1], [r * 0.8 for r in RATES], PSNRS, ("pchip",), -20.0),
            # a cubic log-rate plus 0.1 x (PSNR - 30): the mean of the added
            # term over 30 to 39 dB is 0.45, which only the cubic fit keeps exactly
            ("cubic curve, the fit is exact", cubic, PSNRS, [r * 10 ** (0.1 * (p - 30)) for r, p in zip(cubic, PSNRS)],
             PSNRS, ("cubic",), (10 ** 0.45 - 1) * 100),
            ("two points each (the smallest run)", RATES[:2], PSNRS[:2], [r * 1.25 for r in RATES[:2]], PSNRS[:2],
             ("pchip",), 25.0),
        ]
        for name, rr, pr, rt, pt, methods, want in cases:
            for method in methods:
                with self.subTest(name=name, method=method):
                    self.assertAlmostEqual(bd_rate(rr, pr, rt, pt, method=method), want, places=6)

    def test_monotone_cubic_integral(self):
        cases = [
            # Slopes of (0,0) (1,1) (2,3): ends 0.5 and 2.5, middle the weighted
            # harmonic mean 4/3; the segments integrate to 7/3 in all and to
            # 101/1152 over the first half of the first one.
            ([0.0, 1.0, 2.0], [0.0, 1.0, 3.0], 0.0, 2.0, 7.0 / 3.0),
            ([0.0, 1.0, 2.0], [0.0, 1.0, 3.0], 0.0, 0.5, 101.0 / 1152.0),
            ([0.0, 1.0, 2.0], [0.0, 1.0, 3.0], 0.5, 2.0, 7.0 / 3.0 - 101.0 / 1152.0),
            # A peak at x = 1: the middle slope is 0 and the first end slope
            # 6.5 is held to three times its segment's slope, 3.
            ([0.0, 1.0, 2.0], [0.0, 1.0, -9.0], 0.0, 1.0, 0.75),
        ]
        for x, y, lo, hi, want in cases:
            with self.subTest(y=y, lo=lo, hi=hi):
                self.assertAlmostEqual(pchip_integral(x, y, lo, hi), want, places=12)

    def test_undefined_cases_are_refused(self):
        cases = [
            ("one point", RATES[:1], PSNRS[:1], RATES[:1], PSNRS[:1], "pchip"),
            ("ranges apart", RATES, PSNRS, RATES, [p + 20 for p in PSNRS], "pchip"),
            ("equal PSNRs", RATES, [30.0, 30.0, 36.0, 39.0], RATES, PSNRS, "pchip"),
            ("zero rate", [0.0] + RATES[1:], PSNRS, RATES, PSNRS, "pchip"),
            ("NaN PSNR", RATES, PSNRS, RATES, [math.nan] + PSNRS[1:], "pchip"),
            ("cubic with three points", RATES[:3], PSNRS[:3], RATES[:3], PSNRS[:3], "cubic"),
            ("unknown method", RATES, PSNRS, RATES, PSNRS, "linear"),
        ]
        for name, rr, pr, rt, pt, method in cases:
            with self.subTest(name=name):
                with self.assertRaises(ValueError):
                    bd_rate(rr, pr, rt, pt, method=method)


if __name__ == "__main__":
    unittest.main()
