"""Ppk and Cpk of generated lots against an independent computation with numpy.

Each lot has subgroups (production days) whose means drift; numpy computes the overall and the
pooled within-day standard deviations from the raw values, the indices and Bissell's 95 %
interval, and the probe's figures must agree to 1e-9 (relative).
"""

import argparse
import json
import math
import subprocess
import sys

import numpy as np

Z95 = 1.959963984540054


def index(mean, sigma, lower, upper):
    sides = []
    if upper is not None:
        sides.append((upper - mean) / (3 * sigma))
    if lower is not None:
        sides.append((mean - lower) / (3 * sigma))
    return min(sides)


def bissell(idx, n, dof):
    half = Z95 * math.sqrt(1 / (9 * n) + idx * idx / (2 * dof))
    return idx - half, idx + half


def expected(keys, values, lower, upper):
    n = len(values)
    mean = float(np.mean(values))
    overall = float(np.std(values, ddof=1))
    ppk = index(mean, overall, lower, upper)
    within = 0.0
    dof = 0
    for k in np.unique(keys):
        v = values[keys == k]
        within += float(np.sum((v - v.mean()) ** 2))
        dof += len(v) - 1
    out = {"ppk": (ppk, *bissell(ppk, n, n - 1), overall)}
    if dof >= 1:
        pooled = math.sqrt(within / dof)
        cpk = index(mean, pooled, lower, upper)
        out["cpk"] = (cpk, *bissell(cpk, n, dof), pooled)
    else:
        out["cpk"] = None
    return out


def run(probe, keys, values, lower, upper):
    text = "".join(f"{k} {v!r}\n" for k, v in zip(keys.tolist(), values.tolist()))
    args = [*probe, "-" if lower is None else repr(lower), "-" if upper is None else repr(upper)]
    done = subprocess.run(args, input=text, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", nargs="+", required=True,
                        help="the probe, after its emulator if any")
    args = parser.parse_args()
    probe = args.probe
    rng = np.random.default_rng(2026)
    cases = []
    # A drift of 0.4 a day over 20 days, sd 1 within a day: Cpk well above Ppk.
    days = np.repeat(np.arange(20), 50)
    cases.append(("drift", days, 10 + 0.4 * days + rng.normal(0, 1, days.size), 0.0, 30.0))
    # Uneven days and an upper limit only (a deviation's limit).
    days = rng.integers(0, 7, 333)
    cases.append(("one-sided", days, np.abs(rng.normal(0.02, 0.01, days.size)), None, 0.15))
    # A station bias on some days and a lower limit only.
    days = rng.integers(100, 130, 800)
    cases.append(("lower only", days, rng.normal(500, 20, days.size) + 30 * (days % 3 == 0),
                  300.0, None))
    # One module a day: no subgroup has a spread, so no Cpk.
    days = np.arange(40)
    cases.append(("one a day", days, rng.normal(0, 1, days.size), -5.0, 5.0))

    failures = 0
    for name, keys, values, lower, upper in cases:
        got = run(probe, keys, values, lower, upper)
        want = expected(keys, values, lower, upper)
        for which in ("ppk", "cpk"):
            w, g = want[which], got[which]
            if w is None or g is None:
                if (w is None) != (g is None):
                    print(f"{name} {which}: want {w}, got {g}")
                    failures += 1
                continue
            for label, a, b in zip(("index", "low", "high", "sigma"), w,
                                   (g["index"], g["low"], g["high"], g["sigma"])):
                if not close(a, b):
                    print(f"{name} {which} {label}: numpy {a!r}, tool {b!r}")
                    failures += 1
            if g["n"] != len(values):
                print(f"{name} {which} n: {g['n']} for {len(values)} values")
                failures += 1
        print(f"{name}: Ppk {want['ppk'][0]:.4f}, "
              f"Cpk {'-' if want['cpk'] is None else format(want['cpk'][0], '.4f')}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
