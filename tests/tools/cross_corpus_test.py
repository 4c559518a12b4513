#!/usr/bin/env python3
"""The native build and the arm32 build's plug-in installed into one prefix, as an integrator
installs the amd64 tools beside the armhf plug-in: the installed velqa-host finds the installed
armhf helper by itself, judges the armhf plug-in over the installed conformance corpus and
writes JUnit. Exit 77 (a skip) without the arm32 build, unless VELQA_REQUIRE_ARM32 is set;
VELQA_ARM32_BUILD names another arm32 build than --arm.

  cross_corpus_test.py --cmake CMAKE --native BUILD --arm BUILD
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

# What makes a corpus dump's module fail the checks, by its name: a block not valid, or a
# limit passed. Every other dump is sound.
UNSOUND = ("bad_flag", "bad_checksum", "swapped_checksum", "short_", "just_past", "at_limit",
           "equals_infinity")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--native", required=True, type=Path)
    ap.add_argument("--arm", required=True, type=Path)
    a = ap.parse_args()
    if os.environ.get("VELQA_ARM32_BUILD"):
        a.arm = Path(os.environ["VELQA_ARM32_BUILD"])
    if not (a.arm / "bin" / "velqa-host-child").exists():
        if os.environ.get("VELQA_REQUIRE_ARM32"):
            sys.exit(f"no arm32 build at {a.arm}")
        print(f"cross corpus test: skipped: no arm32 build at {a.arm}")
        sys.exit(77)

    with tempfile.TemporaryDirectory() as scratch:
        prefix = Path(scratch) / "prefix"
        for build, component in ((a.native, []), (a.arm, ["--component", "plugin"])):
            subprocess.run([a.cmake, "--install", str(build), "--prefix", str(prefix)] + component,
                           check=True, stdout=subprocess.DEVNULL)
        corpus = prefix / "share/velqa/corpus"
        plugin = prefix / "lib/arm-linux-gnueabihf/velqa/libvistra_velqa_eeprom.so"
        junit = Path(scratch) / "corpus.xml"
        r = subprocess.run([str(prefix / "bin/velqa-host"), "--json", "--corpus", str(corpus),
                            "--plugin", str(plugin), "--junit", str(junit)],
                           capture_output=True, text=True)
        assert r.returncode == 1, (r.returncode, r.stderr)
        assert r.stderr == "", r.stderr
        report = json.loads(r.stdout)
        dumps = sorted(str(p) for p in corpus.iterdir())
        assert [d["dump"] for d in report["dumps"]] == dumps, report["dumps"]
        for d in report["dumps"]:
            # The armhf build agrees with the native reference on every dump, bit for bit.
            assert d["report"]["conforms"], (d["dump"], d["report"]["differences"])
            assert "32-bit ARM, under " in json.dumps(d["report"]["host_steps"]), d["dump"]

        suite = ET.parse(junit).getroot()
        assert suite.tag == "testsuites", suite.tag
        cases = suite.findall("./testsuite/testcase")
        names = [c.get("name") for c in cases]
        assert names == dumps, names
        failed = {c.get("name") for c in cases if c.find("failure") is not None}
        unsound = {d for d in dumps if any(word in Path(d).name for word in UNSOUND)}
        assert failed == unsound, sorted(failed ^ unsound)
        assert suite.get("tests") == str(len(dumps)), suite.attrib
        assert suite.get("failures") == str(len(unsound)), suite.attrib
        assert suite.get("errors") == "0", suite.attrib
        assert all(c.find("error") is None for c in cases)

        past = next(c for c in cases if c.get("name").endswith("wb_rg_above_golden_just_past_15pct.bin"))
        failure = past.find("failure")
        assert failure.get("type") == "findings", failure.attrib
        assert failure.get("message") == \
            "the plug-in conforms, the module has findings (1)", failure.attrib
        assert failure.text.startswith("finding: white balance r/g against golden: "), failure.text
        assert failure.text.count("\n") == 1, failure.text
    print(f"cross corpus test: the armhf plug-in judged over {len(dumps)} installed dumps, "
          f"{len(unsound)} failing as their names say")


if __name__ == "__main__":
    main()
