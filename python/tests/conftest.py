"""What the module's tests share: the build's velqa-otp, and a small lot with every kind of
row (valid and failing modules, bad blocks, short dumps, files that are not dumps, a file that
cannot be opened)."""

import base64
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

OTP = os.environ["VELQA_OTP"]
BUILD = Path(os.environ["VELQA_BUILD_DIR"])


def otp(*args, check=True):
    """velqa-otp's run: its status 1 (findings) and 2 (unusable dumps) are results here."""
    run = subprocess.run([OTP, *map(str, args)], capture_output=True)
    if check and run.returncode not in (0, 1, 2):
        raise AssertionError(run.stderr.decode())
    return run


def columns():
    """(name, type) of every row column, as `lot --columns` gives them."""
    lines = otp("lot", "--columns").stdout.decode().splitlines()
    return [tuple(line.split("\t")[:2]) for line in lines]


@pytest.fixture(scope="session")
def lot(tmp_path_factory):
    """The conformance corpus and the sample, with a JSON file long enough to be judged by
    its signature, a dump cut short of its first region, a PNG, a link to nowhere and a copy
    of the sample under a name that is not UTF-8 (which Python spells with a surrogate)."""
    root = tmp_path_factory.mktemp("lot") / "lot"
    shutil.copytree(BUILD / "corpus", root)
    shutil.copy(os.environ["VELQA_SAMPLE"], root / "sample.bin")
    shutil.copy(os.environ["VELQA_SAMPLE"], root / os.fsdecode(b"sample-\xff.bin"))
    (root / "notes.json").write_text(json.dumps({"pad": "x" * 4000}))
    (root / "short.bin").write_bytes((root / "sample.bin").read_bytes()[:100])
    (root / "picture.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(4000))
    (root / "gone.bin").symlink_to("nowhere")
    return root


@pytest.fixture(scope="session")
def limits_file(tmp_path_factory):
    """Limits that move outcomes: a narrower stroke and white-balance deviation."""
    path = tmp_path_factory.mktemp("limits") / "limits.json"
    path.write_text(json.dumps({"autofocus": {"stroke": {"min": 300, "max": 600}},
                                "white_balance": {"max_deviation": {"rg": 0.018},
                                                  "warn_deviation": {"rg": 0.01}}}))
    return path


def lot_paths(lot):
    """The lot's inputs in the order `velqa-otp lot` walks them, with their index."""
    return [(i, path) for i, path in enumerate(sorted(lot.iterdir()), start=1)]


def figures_unnumbered(page):
    """The report with the numbers cairo gives the surfaces of its SVG figures taken out: they
    count every surface the process drew before, so two right reports drawn by processes of
    different pasts differ in them alone."""
    def figure(m):
        svg = base64.b64decode(m.group(1))
        return b"data:image/svg+xml;base64," + re.sub(rb"surface\d+", b"surface", svg)
    return re.sub(rb"data:image/svg\+xml;base64,([A-Za-z0-9+/=]+)", figure, page)
