"""The lot's rows from Python are the CLI's: the same CSV bytes, the same NDJSON values and
types, error rows included, under the default limits and under a limits file given as a path
or as a dict."""

import json

import pandas as pd
import pytest

import velqa
from conftest import columns, lot_paths, otp

DOCUMENT_FIELDS = {"schema", "schema_version", "tool", "tool_version"}


def cli_rows(lot, tmp_path, *limits):
    csv, ndjson = tmp_path / "lot.csv", tmp_path / "lot.ndjson"
    otp("lot", lot, "--csv", csv, "--ndjson", ndjson, *limits)
    objects = [json.loads(line) for line in ndjson.read_text().splitlines()]
    return csv.read_bytes(), [{k: v for k, v in o.items() if k not in DOCUMENT_FIELDS}
                              for o in objects]


@pytest.mark.parametrize("how", ["default", "path", "dict"])
def test_csv_and_rows_equal_the_lot(lot, tmp_path, limits_file, how):
    limits = {"default": None, "path": limits_file,
              "dict": json.loads(limits_file.read_text())}[how]
    csv, objects = cli_rows(lot, tmp_path, *(["--limits", limits_file] if limits else []))
    paths = [(i, str(p)) for i, p in lot_paths(lot)]
    assert len(objects) == len(paths)
    statuses = {o["status"] for o in objects}
    assert statuses == {"pass", "fail", "error"}

    def data(path):
        try:
            return open(path, "rb").read()
        except OSError:
            return None  # read by the module, as the lot reads it

    # Bytes handed over, and files the module reads itself: the CLI's bytes either way.
    by_bytes = velqa.csv_rows([(i, p, data(p)) for i, p in paths], limits=limits)
    by_file = velqa.csv_rows([(i, p, None) for i, p in paths], limits=limits)
    assert (velqa.csv_header() + by_bytes).encode() == csv
    assert by_file == by_bytes

    types = dict(columns())
    python_type = {"text": str, "integer": int, "real": float}
    for (i, p), cli in zip(paths, objects):
        d = data(p)
        row = velqa.row(d, p, limits=limits, index=i) if d is not None else None
        if row is None:
            continue
        assert list(row) == list(cli)
        assert row == cli, p
        for key, value in row.items():
            assert value is None or type(value) is python_type[types[key]], key


def test_error_rows(lot, tmp_path):
    """An error handed over as words gives the lot's error row; bytes that are not a dump
    give the row of such a file, its reason and all."""
    csv, objects = cli_rows(lot, tmp_path)
    lines = csv.decode().split("\r\n")
    for (i, p), cli in zip(lot_paths(lot), objects):
        if cli["status"] != "error":
            continue
        assert velqa.csv_rows([(i, str(p), cli["error"])]) == lines[i] + "\r\n"
        # The path's prefix is the lot's to strip: the message as the reader gave it.
        assert velqa.csv_rows([(i, str(p), f"{p}: {cli['error']}")]) == lines[i] + "\r\n"
        if p.exists():
            assert velqa.row(p.read_bytes(), str(p), index=i) == cli
    big = velqa.row(b"{" + b' "a": 1,' * 200000 + b"}", "big.json")
    assert big["error"] == "not a dump: JSON of more than 1048576 bytes"
    assert velqa.row(bytes(1 << 21), "zeros.bin")["error"] == (
        "2097152 bytes, longer than 1048576 bytes, the most this tool reads")


def test_frame_is_the_csv_read_by_its_types(lot, tmp_path):
    csv, _ = cli_rows(lot, tmp_path)
    (tmp_path / "lot.csv").write_bytes(csv)
    kinds = dict(columns())
    dtype = {name: {"text": str, "integer": "Int64", "real": "float64"}[kind]
             for name, kind in kinds.items()}
    expected = pd.read_csv(tmp_path / "lot.csv", dtype=dtype, float_precision="round_trip",
                           keep_default_na=False, na_values=[""])
    for jobs in (1, 4):
        frame = velqa.frame([lot], jobs=jobs)
        pd.testing.assert_frame_equal(frame, expected)
    assert {str(t) for t in frame.dtypes} == {"object", "Int64", "float64"}


def test_errors_carry_the_cli_message(tmp_path, lot):
    bad = tmp_path / "bad.json"
    bad.write_text(json.dumps({"autofocus": {"stroke": {"min": "one"}}}))
    cli = otp("lot", lot / "sample.bin", "--limits", bad).stderr.decode().strip()
    assert cli.startswith("velqa-otp: ")
    data = (lot / "sample.bin").read_bytes()
    with pytest.raises(velqa.Error) as raised:
        velqa.row(data, "x.bin", limits=bad)
    assert str(raised.value) == cli.removeprefix("velqa-otp: ")
    assert isinstance(raised.value, ValueError)
    with pytest.raises(velqa.Error, match=r"^limits: autofocus\.stroke\.min: "):
        velqa.row(data, "x.bin", limits={"autofocus": {"stroke": {"min": "one"}}})
    cli = otp("lot", lot, "--grid", "17by13", check=False)
    assert cli.returncode == 2 and not cli.stdout
    for call in (lambda: velqa.frame([lot], grid="17by13"), lambda: velqa.Partial(grid="17by13")):
        with pytest.raises(velqa.Error) as raised:
            call()
        assert f"velqa-otp: {raised.value}" == cli.stderr.decode().strip()


@pytest.mark.parametrize("call", [
    lambda p: velqa.frame([p]), lambda p: velqa.csv_rows([(1, p, None)]),
    lambda p: velqa.Partial().add(None, p, 1), lambda p: velqa.Partial.read(p)],
    ids=["frame", "csv_rows", "Partial.add", "Partial.read"])
def test_a_path_with_a_nul_byte_is_refused_not_cut_short(lot, call):
    # Cut at its NUL, the path would name the sample.
    path = f"{lot / 'sample.bin'}\0.bin"
    for given in (path, path.encode()):
        with pytest.raises(ValueError, match="embedded null byte"):
            call(given)
