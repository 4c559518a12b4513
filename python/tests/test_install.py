"""The installed package imports on its own: `cmake --install` of the python component into a
scratch prefix, imported with PYTHONPATH naming that prefix alone, from outside the build."""

import os
import subprocess
import sys

from conftest import BUILD


def test_installed_package_imports_alone(tmp_path, lot):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["VELQA_CMAKE"], "--install", BUILD, "--prefix", prefix,
                    "--component", "python"], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert sorted(p.name for p in (site / "velqa").iterdir() if p.suffix != ".so") == [
        "__init__.py", "_velqa.pyi", "dask.py", "py.typed"]
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": str(site),
           "PYTHONDONTWRITEBYTECODE": "1"}
    code = ("import sys, velqa, velqa.dask; print(velqa.__file__); "
            "print(velqa.row(open(sys.argv[1], 'rb').read(), 'x')['status'])")
    run = subprocess.run([sys.executable, "-c", code, str(lot / "sample.bin")], env=env,
                         cwd=tmp_path, capture_output=True, text=True, check=True)
    where, status = run.stdout.split()
    assert where.startswith(str(site)) and status == "pass"
