"""velqa.dask.lot on a LocalCluster of four worker processes against velqa-otp lot on the same
dumps: the same CSV bytes, the same statistics (moments within the merge's bound) and report,
and the rows' frame as velqa.frame gives it."""

import json
import math
import os
import re
import shutil
import subprocess
import time

import pandas
import pytest
from dask.distributed import Client, LocalCluster

import velqa
import velqa.dask
from conftest import figures_unnumbered

BUILD = os.environ.get("VELQA_BUILD_DIR", "")
OTP = os.environ.get("VELQA_OTP", os.path.join(BUILD, "bin", "velqa-otp"))

# Merged partials sum their moments in another order than one pass: the written single-precision
# means, deviations and capabilities may differ in their last digits; every other field is exact.
MOMENTS = {"mean", "stddev", "cpk"}
MOMENT_BOUND = 1e-6


def named_by_index_alone(got, want, where):
    """A part keeps no path of its first holder of a module ID, so a merge names a later
    holder of a repeated ID that came first in its part by its index alone (the index itself
    is compared)."""
    return ".repeated_module_ids." in where and where.endswith(".dump") and got == ""


def assert_same_statistics(got, want, where="statistics", moment=False):
    if isinstance(want, dict):
        assert sorted(got) == sorted(want), where
        for key in want:
            assert_same_statistics(got[key], want[key], f"{where}.{key}",
                                   moment or key in MOMENTS
                                   or key == "lens_shading_mean_relative_gain")
    elif isinstance(want, list):
        assert len(got) == len(want), where
        for i, (g, w) in enumerate(zip(got, want)):
            assert_same_statistics(g, w, f"{where}[{i}]", moment)
    elif moment and isinstance(want, float):
        assert math.isclose(got, want, rel_tol=MOMENT_BOUND, abs_tol=1e-12), where
    else:
        assert got == want or named_by_index_alone(got, want, where), where


def comparable_html(page):
    """The report with what may differ between two right ones taken out: the figures' surface
    numbers (the CLI draws in a fresh process), and the repeated IDs' table may name a holder
    by its row alone (see named_by_index_alone)."""
    page = figures_unnumbered(page)
    return re.sub(rb'(<table id="repeats">.*?</table>)',
                  lambda m: re.sub(rb'<td class="dump">[^<]*</td>', b"", m.group(1)), page,
                  flags=re.S)


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(n_workers=4, processes=True, threads_per_worker=1,
                      dashboard_address=None) as c, Client(c) as client:
        assert len(client.scheduler_info()["workers"]) == 4
        yield client


@pytest.fixture(scope="module")
def lot(tmp_path_factory):
    """A few hundred of the lot benchmark's generated dumps (faults, a repeated module ID),
    and inputs that are rows of errors: a note that is no dump, a path that names nothing, a
    dump listed twice; one name with a comma and markup, which the CSV quotes and the report
    escapes, one that is not UTF-8, and a FIFO with no writer."""
    root = tmp_path_factory.mktemp("lot")
    made = subprocess.run([os.path.join(BUILD, "bin", "velqa_lot_bench"), "--dir",
                           str(root / "gen"), "--generate", "300"],
                          check=True, capture_output=True, text=True).stdout.splitlines()[-1]
    with open(made, "rb") as f:
        paths = [p.decode() for p in f.read().split(b"\0") if p]
    (root / "note.txt").write_text("not a dump: a note left among the dumps\n")
    odd = root / "tray,<odd>&.bin"
    shutil.copy(paths[7], odd)
    not_utf8 = root / os.fsdecode(b"tray-\xff.bin")
    shutil.copy(paths[8], not_utf8)
    fifo = root / "pipe.bin"
    os.mkfifo(fifo)
    paths[40:40] = [str(root / "note.txt"), str(root / "missing.bin"), paths[3], str(odd),
                    str(not_utf8), str(fifo)]
    limits = root / "limits.json"
    limits.write_text(json.dumps({"white_balance": {"warn_deviation": {"rg": 0.05}},
                                  "autofocus": {"infinity": {"min": 150}}}))
    listing = root / "list"
    listing.write_bytes(b"".join(os.fsencode(p) + b"\0" for p in paths))
    cli = root / "cli"
    cli.mkdir()
    status = subprocess.run([OTP, "lot", "--files-from", str(listing), "--null", "--limits",
                             str(limits), "--csv", str(cli / "lot.csv"), "--stats",
                             str(cli / "lot.json"), "--html", str(cli / "lot.html")],
                            stdout=subprocess.DEVNULL).returncode
    assert status == 2  # a dump could not be used
    return root, paths, limits, cli


@pytest.mark.parametrize("ship_bytes, remote", [(False, False), (True, False), (False, True)],
                         ids=["read-where-they-lie", "shipped", "compressed-as-if-remote"])
def test_dask_lot_equals_the_cli(cluster, lot, tmp_path, monkeypatch, ship_bytes, remote):
    root, paths, limits, cli = lot
    # This cluster's workers are on the loopback; the results of remote ones travel compressed.
    assert not velqa.dask._workers_remote(cluster)
    monkeypatch.setattr(velqa.dask, "_workers_remote", lambda client: remote)
    out = {k: tmp_path / f"lot.{k}" for k in ("csv", "json", "html")}
    # Chunks that do not divide the lot, so that partials merge across every kind of row.
    rows, statistics = velqa.dask.lot(
        paths, cluster, limits=str(limits) if not ship_bytes else json.loads(limits.read_text()),
        csv=out["csv"], stats=out["json"], html=out["html"], ship_bytes=ship_bytes, chunk=23)

    assert out["csv"].read_bytes() == (cli / "lot.csv").read_bytes()
    want = json.loads((cli / "lot.json").read_text())
    assert_same_statistics(json.loads(out["json"].read_text()), want)
    assert_same_statistics(statistics, want)
    assert comparable_html(out["html"].read_bytes()) == comparable_html(
        (cli / "lot.html").read_bytes())
    pandas.testing.assert_frame_equal(rows, velqa.frame(paths, limits=str(limits)))
    assert [f.name for f in tmp_path.iterdir() if f.name.endswith(".velqa-tmp")] == []


def test_rows_keep_input_order_when_chunks_end_out_of_it(cluster, lot, tmp_path, monkeypatch):
    root, paths, limits, cli = lot
    judge = velqa.dask._judge_chunk

    def first_chunk_last(first, *args):
        # Shipped to the workers by value, around their own _judge_chunk.
        if first == 1:
            time.sleep(1)
        return judge(first, *args)

    monkeypatch.setattr(velqa.dask, "_judge_chunk", first_chunk_last)
    csv = tmp_path / "lot.csv"
    rows, _ = velqa.dask.lot(paths, cluster, limits=str(limits), csv=csv, chunk=23)
    assert csv.read_bytes() == (cli / "lot.csv").read_bytes()
    assert list(rows["index"]) == list(range(1, len(paths) + 1))


@pytest.mark.parametrize("address, local", [
    ("tcp://127.0.0.1:40331", True), ("tcp://127.0.1.1:8786", True), ("tcp://localhost:1", True),
    ("tcp://[::1]:8786", True), ("inproc://10.1.2.3/4711/1", True),
    ("tcp://10.0.0.5:8786", False), ("tls://worker7.lab:8786", False),
    ("tcp://[fe80::1]:8786", False), ("tcp://128.0.0.1:8786", False)])
def test_loopback_addresses(address, local):
    assert velqa.dask._on_loopback(address) is local


def test_a_failed_lot_leaves_its_outputs_as_they_were(cluster, lot, tmp_path):
    _, paths, _, _ = lot
    old = tmp_path / "lot.csv"
    old.write_text("the last run's rows\n")

    def failing():
        yield from paths[:100]
        raise OSError("the list's storage went away")

    with pytest.raises(OSError, match="went away"):
        velqa.dask.lot(failing(), cluster, csv=old, stats=tmp_path / "lot.json", chunk=16)
    assert sorted(f.name for f in tmp_path.iterdir()) == ["lot.csv"]
    assert old.read_text() == "the last run's rows\n"


@pytest.mark.parametrize("odd", ["b\0.bin", b"b\0.bin"], ids=["text", "bytes"])
def test_a_path_with_a_nul_byte_is_refused(cluster, lot, tmp_path, odd):
    _, paths, _, _ = lot
    with pytest.raises(velqa.Error, match="a path has no NUL byte"):
        velqa.dask.lot(paths[:5] + [odd], cluster, csv=tmp_path / "lot.csv")
    assert list(tmp_path.iterdir()) == []


def test_a_damaged_chunk_of_rows_is_refused_in_words(lot):
    _, paths, _, _ = lot
    _, table = velqa._velqa._lot_chunk([(1, paths[0], None), (2, paths[1], None)], None)
    rows = velqa._velqa._Frame()
    rows.add(table)
    for damaged in (table[:-1], b"not a table", table + b"\0"):
        with pytest.raises(velqa.Error, match="not a usable packed table"):
            rows.add(damaged)
    # What was added before stays whole.
    pandas.testing.assert_frame_equal(rows.frame(), velqa.frame(paths[:2]))
