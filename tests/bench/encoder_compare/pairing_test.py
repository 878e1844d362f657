"""Speed ratios from rounds run side by side (compare.paired_speed)."""

import os
import sys
import unittest

sys.path.insert(0, os.environ.get("ENCODER_COMPARE_DIR", ""))
from compare import median, paired_speed  # noqa: E402


class PairedSpeedTest(unittest.TestCase):
    def test_round_ratios(self):
        cases = [
            # name, ours {QP: pictures/s per round}, peer, (median, lowest, highest)
            ("one QP: the rounds' own ratios", {26: [100, 60, 90]}, {26: [50, 60, 100]}, (1.0, 0.9, 2.0)),
            # Ours is slowed alone in round 2, both are in round 3: the round
            # ratios give 1, the medians of each side alone 50 / 100.
            ("a slow round moves both sides", {26: [100, 50, 50]}, {26: [100, 100, 50]}, (1.0, 0.5, 1.0)),
            ("two QPs: geometric mean per round (2 x 0.5, 1 x 4)", {22: [200, 100], 34: [50, 100]},
             {22: [100, 100], 34: [100, 25]},
             (1.5, 1.0, 2.0)),
            ("only the QPs both have", {22: [300], 26: [100]}, {26: [50], 30: [10]}, (2.0, 2.0, 2.0)),
            ("only the rounds both have", {26: [100, 100, 1]}, {26: [50, 100]}, (1.5, 1.0, 2.0)),
        ]
        for name, ours, peer, want in cases:
            with self.subTest(name=name):
                got = paired_speed(ours, peer)
                self.assertEqual(len(got), 3)
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, places=9)

    def test_nothing_in_common(self):
        for ours, peer in (({22: [1.0]}, {26: [1.0]}), ({26: []}, {26: [1.0]}), ({}, {})):
            with self.subTest(ours=ours, peer=peer):
                self.assertIsNone(paired_speed(ours, peer))

    def test_median(self):
        for values, want in (([3], 3), ([5, 1, 3], 3), ([4, 1, 3, 2], 2.5)):
            with self.subTest(values=values):
                self.assertEqual(median(values), want)


if __name__ == "__main__":
    unittest.main()
