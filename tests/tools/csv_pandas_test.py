#!/usr/bin/python3
"""The lot's CSV read by pandas' default read_csv, as an analyst loads it: text cells that a
spreadsheet would run as formulas arrive marked with one leading apostrophe, the documented line
takes it off and gives back exactly the NDJSON's text, and number columns (negative ones too)
stay numbers.

  csv_pandas_test.py --otp VELQA_OTP [--emulator QEMU] --sample SAMPLE_DESCRIPTION
"""

import argparse
import json
import os
import subprocess
import tempfile

import pandas as pd

# Names that begin as a formula would, one that begins with the mark itself, and a plain one.
NAMES = ["=1+1.bin", "+1.bin", "-0.25.bin", "@SUM(A1).bin", "\tTAB.bin", "'quoted.bin",
         "''twice.bin", "plain.bin", "=cmd|' -C calc'!A0, \"x\".bin"]


def undo(df):
    # The line the docs give: one leading apostrophe off every text cell.
    return df.apply(lambda c: c.str.replace(r"^'", "", regex=True) if c.dtype == object else c)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--otp", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--sample", required=True)
    a = ap.parse_args()
    emulator = [a.emulator] if a.emulator else []
    otp = os.path.abspath(a.otp)
    with tempfile.TemporaryDirectory() as scratch:
        lot = os.path.join(scratch, "lot")
        os.mkdir(lot)
        # An optical centre left of and above the grid's: negative numbers in the row.
        with open(a.sample, encoding="utf-8") as f:
            description = json.load(f)
        description["lens_shading"]["vignetting"]["offset"] = [-1.5, -0.5]
        with open(os.path.join(scratch, "off-centre.json"), "w", encoding="utf-8") as f:
            json.dump(description, f)
        first = os.path.join(lot, NAMES[0])
        subprocess.run(emulator + [otp, "build", os.path.join(scratch, "off-centre.json"), "-o",
                                   first], check=True)
        for name in NAMES[1:]:
            with open(first, "rb") as src, open(os.path.join(lot, name), "wb") as dst:
                dst.write(src.read())
        # A file too short to be a dump: an error row.
        with open(os.path.join(lot, "-short"), "wb") as f:
            f.write(b"x")
        # Listed as relative names, so that each path begins with the name's first character.
        with open(os.path.join(lot, "list"), "w", encoding="utf-8") as f:
            f.write("".join(n + "\n" for n in NAMES + ["-short"]))
        r = subprocess.run(emulator + [otp, "lot", "--files-from", "list", "--csv", "lot.csv",
                                       "--ndjson", "lot.ndjson"], cwd=lot, capture_output=True)
        assert r.returncode == 2, (r.returncode, r.stderr)  # the short file is unusable

        df = pd.read_csv(os.path.join(lot, "lot.csv"))
        with open(os.path.join(lot, "lot.ndjson"), encoding="utf-8") as f:
            rows = [json.loads(line) for line in f]
        assert len(df) == len(rows) == len(NAMES) + 1, (len(df), len(rows))
        marked = [p.startswith("'") for p in df["path"]]
        assert marked == [n[0] in "=+-@\t'" for n in NAMES + ["-short"]], list(df["path"])

        undone = undo(df)
        for i, row in enumerate(rows):
            for key, value in row.items():
                if key not in undone.columns:
                    continue
                cell = undone.at[i, key]
                if value is None:
                    assert pd.isna(cell), (i, key, cell)
                elif isinstance(value, str):
                    # An all-digit text column (module_id) is pandas' own reading of text as
                    # a number, which the formula mark has no part in.
                    if undone[key].dtype == object:
                        assert cell == value, (i, key, cell, value)
                else:
                    assert abs(float(cell) - value) <= 1e-6 * abs(value), (i, key, cell, value)
        # Number columns are numbers, negative ones too, not text marked as text.
        assert (df["lsc_optical_centre_x"] < 0).sum() == len(NAMES), df["lsc_optical_centre_x"]
        for key in ("wb_rg", "wb_deviation_rg", "lsc_optical_centre_x", "af_stroke"):
            assert df[key].dtype.kind in "fi", (key, df[key].dtype)
    print("ok")


if __name__ == "__main__":
    main()
