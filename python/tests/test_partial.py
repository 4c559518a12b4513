"""velqa.Partial is the lot's aggregate: over the dumps of a lot, split at random into parts
that go through the partial file's bytes and are merged in another order, it gives the
statistics, text and report of `velqa-otp lot` over the whole; partial files cross between the
CLI and Python both ways."""

import json
import math
import os
import random

import pytest

import velqa
from conftest import figures_unnumbered, lot_paths, otp


def assert_same(a, b, where="statistics", merged=False):
    """Equal, the moments (floats) within a relative 1e-9: merged by the pairwise update,
    they may differ from one pass in their last bits. Merged, a later holder of a repeated
    module ID is named by its index alone where the part that held the first did not see it
    (a partial keeps no path of its own first holders)."""
    if merged and where.endswith(".dump") and ".later[" in where and a == "":
        return
    if isinstance(a, float) or isinstance(b, float):
        assert math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12), where
    elif isinstance(a, dict):
        assert list(a) == list(b), where
        for k in a:
            assert_same(a[k], b[k], f"{where}.{k}", merged)
    elif isinstance(a, list):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{where}[{i}]", merged)
    else:
        assert a == b, where


@pytest.fixture(scope="module")
def cli(lot, limits_file, tmp_path_factory):
    """The lot's run: its statistics, text, report and rows."""
    out = tmp_path_factory.mktemp("cli")
    run = otp("lot", lot, "--limits", limits_file, "--stats", out / "stats.json",
              "--html", out / "report.html", "--ndjson", out / "rows.ndjson")
    rows = [json.loads(line) for line in (out / "rows.ndjson").read_text().splitlines()]
    return {"stats": json.loads((out / "stats.json").read_text()), "text": run.stdout.decode(),
            "html": (out / "report.html").read_text(), "rows": rows, "dir": out}


def test_split_and_merged_is_the_lot(lot, limits_file, cli):
    items = [(i, str(p)) for i, p in lot_paths(lot)]
    whole = velqa.Partial(limits=limits_file)
    lines = whole.add_rows([(i, p, None) for i, p in items])
    assert whole.dumps == len(items)
    assert lines == velqa.csv_rows([(i, p, None) for i, p in items], limits=limits_file)
    # lot_rows counts the same rows into the partial it is given.
    chunk = velqa.Partial(limits=limits_file)
    csv, frame = velqa.lot_rows([(i, p, None) for i, p in items], limits=limits_file,
                                partial=chunk)
    assert csv == lines and len(frame) == len(items)
    assert chunk.to_bytes() == whole.to_bytes()
    with pytest.raises(ValueError):
        velqa.lot_rows([], partial=chunk, grid="13x17")
    assert_same(whole.statistics(), cli["stats"])
    assert whole.text() == cli["text"]
    assert whole.html() == cli["html"]

    # Three parts taken at random (each in input order, as a shard is), each row added by one
    # of the three ways; the parts merged from their bytes in reverse order.
    rng = random.Random(7)
    parts = [velqa.Partial(limits=json.loads(limits_file.read_text())) for _ in range(3)]
    for n, (i, p) in enumerate(items):
        part = parts[rng.randrange(3)]
        error = cli["rows"][i - 1]["error"]
        if error is not None:
            part.add_error(p, i, error, not_a_dump=error.startswith("not a dump"))
        elif n % 2:
            part.add(open(p, "rb").read(), p, i)
        else:
            part.add(None, p, i)
    # An error given in words counts as the input itself does, to the partial's last byte.
    errors = [(i, p) for i, p in items if cli["rows"][i - 1]["error"] is not None]
    by_words, read = velqa.Partial(), velqa.Partial()
    for i, p in errors:
        error = cli["rows"][i - 1]["error"]
        by_words.add_error(p, i, error, not_a_dump=error.startswith("not a dump"))
        read.add(None, p, i)
    assert by_words.to_bytes() == read.to_bytes()

    merged = velqa.Partial.from_bytes(parts[2].to_bytes())
    for part in reversed(parts[:2]):
        merged.merge(velqa.Partial.from_bytes(part.to_bytes()))
    assert_same(merged.statistics(), cli["stats"], merged=True)


def test_settings_that_differ_are_refused(lot, limits_file):
    a, b = velqa.Partial(), velqa.Partial(limits=limits_file)
    with pytest.raises(velqa.Error):
        a.merge(b)
    with pytest.raises(velqa.Error):
        a.merge(velqa.Partial(grid="13x17"))
    cut = velqa.Partial().to_bytes()[:-1]
    with pytest.raises(velqa.Error):
        velqa.Partial.from_bytes(cut)


def test_partial_files_cross_between_cli_and_python(lot, limits_file, cli, tmp_path):
    if "--partial" not in otp("lot", "--help").stdout.decode():
        pytest.skip("this velqa-otp writes no partial file")
    # The CLI's half of the lot (a shard, its rows keeping their index in the whole) and
    # Python's of the rest, merged by Python and by `velqa-otp report`.
    otp("lot", lot, "--limits", limits_file, "--shard", "1/2", "--partial", tmp_path / "a",
        "--ndjson", tmp_path / "a.ndjson")
    taken = {json.loads(line)["index"] for line in (tmp_path / "a.ndjson").read_text().splitlines()}
    rest = velqa.Partial(limits=limits_file)
    rest.add_rows([(i, str(p), None) for i, p in lot_paths(lot) if i not in taken])
    assert 0 < len(taken) < rest.dumps + len(taken)
    rest.write(tmp_path / "b")

    merged = velqa.Partial.read(tmp_path / "a")
    merged.merge(velqa.Partial.read(tmp_path / "b"))
    assert_same(merged.statistics(), cli["stats"], merged=True)
    otp("report", tmp_path / "a", tmp_path / "b", "--stats", tmp_path / "report.json")
    assert_same(json.loads((tmp_path / "report.json").read_text()), cli["stats"], merged=True)


@pytest.mark.parametrize("written_by", ["cli", "cli --group-by", "python"])
def test_report_of_a_partial_is_its_statistics(lot, limits_file, tmp_path, written_by):
    """One partial file, whoever wrote it: `velqa-otp report` of it prints Partial.text() and
    writes Partial.statistics() and .html() exactly; Python reads it and writes its bytes
    back unchanged, its groups too."""
    if "--partial" not in otp("lot", "--help").stdout.decode():
        pytest.skip("this velqa-otp writes no partial file")
    path = tmp_path / "part"
    if written_by.startswith("cli"):
        grouped = ["--group-by", "golden,directory"] if "group" in written_by else []
        otp("lot", lot, "--limits", limits_file, "--shard", "2/3", "--partial", path, *grouped)
    else:
        part = velqa.Partial(limits=limits_file)
        part.add_rows([(i, str(p), None) for i, p in lot_paths(lot) if i % 3 != 1])
        part.write(path)
    partial = velqa.Partial.read(path)
    assert partial.to_bytes() == path.read_bytes()
    assert 0 < partial.dumps < len(lot_paths(lot))

    run = otp("report", path, "--stats", tmp_path / "stats.json", "--html", tmp_path / "r.html")
    assert run.stdout.decode() == partial.text()
    assert json.loads((tmp_path / "stats.json").read_text()) == partial.statistics()
    assert (tmp_path / "stats.json").read_text() == partial.statistics_json()
    assert (partial.statistics()["groups"] is not None) == ("group" in written_by)
    # Compared whole, not diffed: a report runs to megabytes.
    same_html = figures_unnumbered((tmp_path / "r.html").read_bytes()) == figures_unnumbered(
        partial.html().encode())
    assert same_html, "the report's HTML is not the partial's"


def test_partial_errors_carry_the_cli_message(lot, limits_file, tmp_path):
    """What `velqa-otp report` refuses, Python refuses with the same words: a file cut short,
    bytes that are no partial, partials of other limits or of another grouping."""
    if "--partial" not in otp("lot", "--help").stdout.decode():
        pytest.skip("this velqa-otp writes no partial file")
    plain, limited, grouped = (tmp_path / n for n in ("plain", "limited", "grouped"))
    otp("lot", lot, "--shard", "1/2", "--partial", plain)
    otp("lot", lot, "--shard", "2/2", "--partial", limited, "--limits", limits_file)
    otp("lot", lot, "--shard", "2/2", "--partial", grouped, "--group-by", "golden")
    cut = tmp_path / "cut"
    cut.write_bytes(plain.read_bytes()[:-1])
    cut_not_utf8 = tmp_path / os.fsdecode(b"cut-\xff")
    cut_not_utf8.write_bytes(cut.read_bytes())
    dump = lot / "sample.bin"

    def cli_refusal(*paths):
        run = otp("report", *paths, check=False)
        assert run.returncode not in (0, 1), run.stdout
        return run.stderr.decode().strip()

    for bad in (cut, cut_not_utf8, dump):
        with pytest.raises(velqa.Error) as raised:
            velqa.Partial.read(bad)
        assert cli_refusal(bad) == f"velqa-otp: {raised.value}", bad.name
    for other in (limited, grouped):
        with pytest.raises(velqa.Error) as raised:
            velqa.Partial.read(plain).merge(velqa.Partial.read(other))
        # The CLI names the two files before the reason.
        assert cli_refusal(plain, other) == (
            f"velqa-otp: report: {other} against {plain}: {raised.value}")
    assert "--group-by" in str(raised.value)
