#!/usr/bin/env python3
"""velqa-host's JUnit report read by an XML parser as a CI server reads it: counts, a failure
with its differences, an error for a file that is no dump, and names with markup, a control
character and a byte that is not UTF-8 carried through intact.

  junit_test.py --host VELQA_HOST [--emulator QEMU] --plugin FAULTY_PLUGIN --dump SAMPLE_DUMP
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--emulator", default="", help="the build's emulator, if any")
    ap.add_argument("--plugin", required=True, help="a plug-in with one wrong white-balance slot")
    ap.add_argument("--dump", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = os.fsencode(scratch)
        plugin = os.path.join(scratch, b'lib<a&"b".so')
        shutil.copy(os.fsencode(a.plugin), plugin)
        # The utility library it links, found beside it.
        util = os.path.join(os.path.dirname(os.fsencode(a.plugin)), b"libvistra_eeprom_util.so")
        shutil.copy(util, scratch)
        corpus = os.path.join(scratch, b"corpus")
        os.mkdir(corpus)
        odd = b"m\x01<\xff>.bin"
        shutil.copy(os.fsencode(a.dump), os.path.join(corpus, odd))
        with open(os.path.join(corpus, b"notes.txt"), "w") as f:
            f.write("not a dump\n")
        junit = os.path.join(scratch, b"report.xml")
        emulator = [os.fsencode(a.emulator)] if a.emulator else []
        r = subprocess.run(emulator + [os.fsencode(a.host), b"--corpus", corpus, b"--plugin",
                                       plugin, b"--junit", junit], capture_output=True)
        assert r.returncode == 2, (r.returncode, r.stderr)

        suites = ET.parse(junit).getroot()
        suite = suites.find("testsuite")
        for element in (suites, suite):
            assert (element.get("tests"), element.get("failures"), element.get("errors")) == \
                ("2", "1", "1"), element.attrib
        assert suite.get("name") == "velqa-host " + os.fsdecode(plugin), suite.get("name")
        cases = suite.findall("testcase")
        dir_text = os.fsdecode(corpus)
        assert [c.get("name") for c in cases] == \
            [dir_text + "/m\\x01<\\xff>.bin", dir_text + "/notes.txt"], \
            [c.get("name") for c in cases]

        failure = cases[0].find("failure")
        assert failure.get("type") == "differences", failure.attrib
        assert failure.get("message") == \
            "the plug-in DISAGREES (1 difference), the module is sound", failure.attrib
        assert failure.text == ("field: r_over_g[7]: plug-in 0.5273705 (0x3f0701c1), "
                                "expected 0.52737045 (0x3f0701c0)\n"), failure.text
        error = cases[1].find("error")
        assert error.get("type") == "unusable input", error.attrib
        assert "notes.txt: not a dump" in error.get("message"), error.attrib
    print("JUnit report: counts, a failure, an error and escaped names as an XML parser reads them")


if __name__ == "__main__":
    main()
