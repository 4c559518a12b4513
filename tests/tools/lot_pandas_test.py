#!/usr/bin/env python3
"""The lot's rows loaded by pandas as an analyst loads them: module IDs, product names and
paths that look like numbers stay text, and "no value" is one thing in the CSV and the NDJSON.

  lot_pandas_test.py --otp VELQA_OTP [--emulator QEMU]
"""

import argparse
import json
import os
import subprocess
import tempfile

import pandas as pd

# As the documentation reads the CSV: every text column (by `lot --columns`) as text, and only
# an empty cell as no value (pandas' default would also take "NA", "null" or "None" for one).
def read_csv(path, text_columns):
    return pd.read_csv(path, dtype={c: str for c in text_columns}, keep_default_na=False,
                       na_values=[""])


# And for the NDJSON: values as they are written (pandas would otherwise make numbers of
# strings that look like them).
def read_ndjson(path):
    return pd.read_json(path, lines=True, dtype=False)


def module(id_bytes, pname):
    return {"module_info": {"mid": 9, "pname": pname, "version": 7, "date": [26, 3, 9],
                            "id": id_bytes}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--otp", required=True)
    ap.add_argument("--emulator", default="", help="the build's emulator, if any")
    a = ap.parse_args()
    emulator = [a.emulator] if a.emulator else []

    # All-digit IDs: leading zeros, and one past 2^53 that a float would merge with its
    # neighbour; an all-digit product name and one that pandas takes for "missing".
    modules = [
        ("0001.bin", [0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78], "12"),
        ("0002.bin", [0x90, 0x07, 0x19, 0x92, 0x54, 0x74, 0x09, 0x93], "NA"),
        ("0003.bin", [0x90, 0x07, 0x19, 0x92, 0x54, 0x74, 0x09, 0x92], "07"),
    ]
    with tempfile.TemporaryDirectory() as scratch:
        lot = os.path.join(scratch, "lot")
        os.mkdir(lot)
        for name, id_bytes, pname in modules:
            description = os.path.join(scratch, name + ".json")
            with open(description, "w") as f:
                json.dump(module(id_bytes, pname), f)
            subprocess.run(emulator + [a.otp, "build", description, "-o",
                                       os.path.join(lot, name)], check=True)
        # A file that is no dump: a row whose text cells are all empty.
        with open(os.path.join(lot, "0004"), "w") as f:
            f.write("notes\n")
        csv, ndjson = os.path.join(scratch, "lot.csv"), os.path.join(scratch, "lot.ndjson")
        r = subprocess.run(emulator + [a.otp, "lot", lot, "--csv", csv, "--ndjson", ndjson],
                           capture_output=True)
        assert r.returncode == 2, (r.returncode, r.stderr)

        text = [line.split("\t")[0] for line in subprocess.run(
            emulator + [a.otp, "lot", "--columns"], capture_output=True, text=True,
            check=True).stdout.splitlines() if line.split("\t")[1] == "text"]
        assert {"path", "sha256", "module_id", "product_name", "production_date",
                "error"} <= set(text), text
        c, n = read_csv(csv, text), read_ndjson(ndjson)
        assert list(c["module_id"][:3]) == ["0000000012345678", "9007199254740993",
                                            "9007199254740992"], list(c["module_id"])
        assert list(c["product_name"][:3]) == ["12", "NA", "07"], list(c["product_name"])
        assert list(c["path"]) == [os.path.join(lot, m) for m in
                                   ("0001.bin", "0002.bin", "0003.bin", "0004")], list(c["path"])
        assert list(c["production_date"][:3]) == ["26/03/09"] * 3, list(c["production_date"])
        assert list(c["module_version"][:3]) == [7, 7, 7], list(c["module_version"])

        # The same values from both, and the same cells without one: "error IS NULL" selects
        # the same rows from either file.
        for column in text:
            missing_c, missing_n = list(c[column].isna()), list(n[column].isna())
            assert missing_c == missing_n, (column, missing_c, missing_n)
            assert list(c[column].dropna()) == list(n[column].dropna()), \
                (column, list(c[column]), list(n[column]))
        assert list(c["error"].isna()) == [True, True, True, False], list(c["error"])
    print("ok")


if __name__ == "__main__":
    main()
