#!/usr/bin/env python3
"""The fuzzing table from a verbose run of the long budget:

    ctest --test-dir build/asan -L soak -R _budget -j3 -V > budget.log
    python3 tools/soak/fuzz_table.py budget.log [build/asan/fuzz-findings]

For each fuzzer: seconds, executions, coverage (edges and features at the
end), corpus size, and what it stopped on (the ctest result and the files
kept in the findings folder)."""

import os
import re
import sys


def main():
    log = open(sys.argv[1], errors="replace").read().splitlines()
    findings = sys.argv[2] if len(sys.argv) > 2 else None
    names, rows = {}, {}
    for line in log:
        m = re.match(r"\s*Start\s+(\d+): (\S+)_budget", line)
        if m:
            names[m.group(1)] = m.group(2)
            rows[m.group(2)] = {"execs": 0, "cov": 0, "ft": 0, "corp": "", "secs": 0, "result": "running"}
            continue
        m = re.match(r"(\d+): (.*)", line)
        if m and m.group(1) in names:
            row, text = rows[names[m.group(1)]], m.group(2)
            d = re.search(r"cov: (\d+) ft: (\d+) corp: (\S+)", text)
            if d:
                row["cov"], row["ft"], row["corp"] = int(d.group(1)), int(d.group(2)), d.group(3)
            d = re.match(r"stat::number_of_executed_units: (\d+)", text)
            if d:
                row["execs"] = int(d.group(1))
            d = re.match(r"Done (\d+) runs in (\d+) second", text)
            if d:
                row["execs"], row["secs"] = int(d.group(1)), int(d.group(2))
        m = re.search(r"Test\s+#\d+: (\S+)_budget \.*\s*(\S+.*?)\s+([\d.]+) sec", line)
        if m and m.group(1) in rows:
            rows[m.group(1)]["result"] = m.group(2).strip("* ")
            rows[m.group(1)]["secs"] = rows[m.group(1)]["secs"] or int(float(m.group(3)))
    total = 0
    print(f"{'fuzzer':28} {'s':>5} {'executions':>12} {'exec/s':>8} {'cov':>6} {'ft':>7} {'corpus':>12}  result")
    for name, r in sorted(rows.items(), key=lambda kv: -kv[1]["secs"]):
        kept = []
        if findings and os.path.isdir(findings):
            kept = [f for f in os.listdir(findings) if f.startswith(name + "-")]
        total += r["secs"]
        rate = r["execs"] / r["secs"] if r["secs"] else 0
        print(f"{name:28} {r['secs']:5} {r['execs']:12} {rate:8.0f} {r['cov']:6} {r['ft']:7} {r['corp']:>12}  "
              f"{r['result']}{' findings: ' + ', '.join(kept) if kept else ''}")
    print(f"CPU seconds in all: {total} ({total / 3600:.2f} h)")


if __name__ == "__main__":
    main()
