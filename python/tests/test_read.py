"""read() names what velqa-otp's JSON names: its members are the inspect and check documents'
for the same dump, and its fields the lot row's."""

import json

import pytest

import velqa
from conftest import otp


@pytest.mark.parametrize("name", ["sample.bin", "lens_shading_bad_flag.bin",
                                  "dual_camera_second_short_in_data.bin",
                                  "af_stroke_5115_at_limit.bin"])
def test_read_is_inspect_and_check(lot, limits_file, name):
    path = str(lot / name)
    data = (lot / name).read_bytes()
    inspect = json.loads(otp("inspect", "--json", path).stdout)["dumps"][0]
    check = json.loads(otp("check", "--json", "--limits", limits_file, path).stdout)["dumps"][0]
    result = velqa.read(data, path=path, limits=limits_file)
    assert {k: result[k] for k in inspect} == inspect
    assert {k: result[k] for k in check} == check
    assert set(result) == set(inspect) | set(check) | {"fields"}

    row = velqa.row(data, path, limits=limits_file)
    assert result["fields"] == {k: v for k, v in row.items() if k in result["fields"]}
    assert "module_id" in result["fields"] and "af_stroke" in result["fields"]
    assert not any(k.startswith(("check_", "block_")) for k in result["fields"])
    assert "dump" not in velqa.read(data)


def test_read_refuses_what_is_not_a_dump(lot):
    path = lot / "notes.json"
    cli = json.loads(otp("inspect", "--json", path).stdout)["dumps"][0]["error"]
    with pytest.raises(velqa.Error) as raised:
        velqa.read(path.read_bytes(), path=str(path))
    assert str(raised.value) == cli
