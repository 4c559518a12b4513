#!/usr/bin/env python3
"""Writes the conformance corpus: descriptions made from the sample module, each changed in one
respect, built into dumps with velqa-otp build. Every block in every state (valid, bad flag, bad
checksum, checksum bytes swapped, short) and every limit edge of the plug-in's checks (white
balance at and just past 15 %, the autofocus stroke at its limit, macro equal to infinity, the
clamped positions). Each dump is named for what it holds, and is read back with velqa-otp
inspect and check to prove it holds that.

  generate_corpus.py --otp VELQA_OTP [--emulator QEMU] --sample SAMPLE.json
                     --descriptions DIR --out DIR
"""

import argparse
import copy
import json
import shutil
import struct
import subprocess
import sys
from pathlib import Path

# The blocks as descriptions and faults name them, in image order.
BLOCKS = ["module_info", "white_balance", "autofocus", "lens_shading", "pdaf",
          "dual_camera_first", "aec", "dual_camera_second"]
FAULTS = ["bad_flag", "bad_checksum", "swapped_checksum"]

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def ratio(code):
    # (code - 0.5) / 1023 in double, rounded once to single precision.
    return f32((float(f32(code)) - 0.5) / 1023.0)


def deviation(module, golden):
    # |module - golden| / golden, each step in single precision (double rounding is exact for
    # one operation on single-precision operands).
    d = f32(ratio(module) - ratio(golden))
    return f32(abs(d) / ratio(golden))


LIMIT = f32(0.15)


def wb_edge(golden, direction):
    """The module code whose deviation from `golden` is the last within 15 % going up
    (direction 1) or down (-1), and the next one, past it."""
    code = golden
    while deviation(code + direction, golden) <= LIMIT:
        code += direction
    return code, code + direction


def first_stroke_out():
    # stroke * 0.2 (single precision) reaching 1023 fails.
    stroke = 1
    while f32(stroke * f32(0.2)) < 1023.0:
        stroke += 1
    return stroke


def cases(sample, second_block_address):
    """(name, description, {block: verdict}, {check: result}) for every dump.
    `second_block_address`: where the second dual-camera block's flag lies in the EEPROM."""
    out = [("all_valid", sample, {b: "valid" for b in BLOCKS}, {"blocks": "pass"})]
    for block in BLOCKS:
        for fault in FAULTS:
            d = copy.deepcopy(sample)
            d["faults"] = {block: fault}
            out.append((f"{block}_{fault}", d, {block: fault}, {}))
    # The second dual-camera block, alone in the EEPROM's second read region, cut off at its
    # flag and inside its data: the one short state a dump can have (a dump shorter than the
    # first region is no dump).
    for name, cut in (("short_at_flag", second_block_address),
                      ("short_in_data", second_block_address + 1 + 200)):
        d = copy.deepcopy(sample)
        d["truncate_to"] = cut
        out.append((f"dual_camera_second_{name}", d, {"dual_camera_second": "short"}, {}))

    # White balance: r/g above golden, b/g below, each at its last code within 15 % and the
    # first past it.
    for key, direction, side in (("rg", 1, "above"), ("bg", -1, "below")):
        # No golden code up to 1023 has a module code 15 % off it exactly in single
        # precision: the edge is the last code within and the first past. Within 15 % but
        # above 10 %, the check warns.
        golden = sample["white_balance"]["golden"][key]
        at, past = wb_edge(golden, direction)
        for code, words, result in ((at, "last_within_15pct", "warn"),
                                    (past, "just_past_15pct", "fail")):
            d = copy.deepcopy(sample)
            d["white_balance"]["module"][key] = code
            # The other ratio equal to its golden, so only this one is at the edge.
            other = "bg" if key == "rg" else "rg"
            d["white_balance"]["module"][other] = d["white_balance"]["golden"][other]
            out.append((f"wb_{key}_{side}_golden_{words}", d, {"white_balance": "valid"},
                        {f"wb_{key}": result}))

    # Autofocus: the stroke's last value within the limit and the first at it, macro equal to
    # infinity and one above, and the clamps of what is stored (infinity below 0 stored as 0,
    # macro above 1023 stored as 1023) beside the values just inside them.
    limit = first_stroke_out()
    af = [
        (f"af_stroke_{limit - 1}_last_within_limit", 0, limit - 1, {"af_stroke": "pass"}),
        (f"af_stroke_{limit}_at_limit", 0, limit, {"af_stroke": "fail"}),
        ("af_macro_equals_infinity", 300, 300, {"af_order": "fail"}),
        ("af_macro_one_above_infinity", 300, 301, {"af_order": "pass"}),
        ("af_infinity_zero_not_clamped", 0, 620, {"af_clamped": "pass"}),
        ("af_infinity_negative_clamped_to_0", -40, 620, {"af_clamped": "warn"}),
        ("af_macro_1023_not_clamped", 180, 1023, {"af_clamped": "pass"}),
        ("af_macro_1024_clamped_to_1023", 180, 1024, {"af_clamped": "warn"}),
    ]
    for name, infinity, macro, checks in af:
        d = copy.deepcopy(sample)
        d["autofocus"]["infinity"] = infinity
        d["autofocus"]["macro"] = macro
        out.append((name, d, {"autofocus": "valid"}, checks))
    return out


def run(command):
    r = subprocess.run(command, capture_output=True, text=True)
    if r.returncode not in (0, 1):
        sys.exit(f"{' '.join(command)}: exit status {r.returncode}\n{r.stderr}")
    return r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--otp", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--sample", required=True, type=Path)
    ap.add_argument("--descriptions", required=True, type=Path)
    ap.add_argument("--out", required=True, type=Path)
    a = ap.parse_args()
    otp = ([a.emulator] if a.emulator else []) + [a.otp]
    sample = json.loads(a.sample.read_text())
    for d in (a.descriptions, a.out):
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
    # Where the blocks lie, as velqa-otp reads the sample built.
    probe = a.descriptions / "sample.bin"
    run(otp + ["build", str(a.sample), "-o", str(probe)])
    blocks = json.loads(run(otp + ["inspect", "--json", str(probe)]))["dumps"][0]["blocks"]
    probe.unlink()
    second = blocks[BLOCKS.index("dual_camera_second")]["eeprom_address"]
    for name, description, verdicts, checks in cases(sample, second):
        desc = a.descriptions / f"{name}.json"
        dump = a.out / f"{name}.bin"
        desc.write_text(json.dumps(description, indent=2) + "\n")
        run(otp + ["build", str(desc), "-o", str(dump)])
        blocks = json.loads(run(otp + ["inspect", "--json", str(dump)]))["dumps"][0]["blocks"]
        got = {BLOCKS[i]: b["verdict"] for i, b in enumerate(blocks)}
        for block in BLOCKS:
            want = verdicts.get(block, "valid")
            if got[block] != want:
                sys.exit(f"{dump}: {block} is {got[block]}, not {want}")
        results = {c["check"]: c["result"]
                   for c in json.loads(run(otp + ["check", "--json", str(dump)]))["dumps"][0]["checks"]}
        for check, want in checks.items():
            if results.get(check) != want:
                sys.exit(f"{dump}: check {check} is {results.get(check)}, not {want}")


if __name__ == "__main__":
    main()
