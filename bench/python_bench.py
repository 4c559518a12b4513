#!/usr/bin/python3
"""The Python module against the command line on the lot benchmark's generated dumps, printed
as ratios (lines with the word "ratio"), best of --reps runs each, the page cache warm:

- velqa.frame of N dumps on J threads against `velqa-otp lot --jobs J --csv` followed by
  pandas.read_csv of that CSV (text columns read as text): target at most 1.
- velqa.dask.lot on a LocalCluster of four worker processes (one thread each; started before
  the clock) writing the CSV, against `velqa-otp lot --jobs 4 --csv`: target at most 1.5.

usage: python_bench.py --build BUILD_DIR [--sizes 10000,100000] [--jobs J] [--reps N]
                       [--dir LOT_DIR]

The lot is bench/lot_bench.cpp's (made by velqa_lot_bench --generate into BUILD_DIR/bench_lot
and reused while its stamp holds). Needs the `velqa` module: BUILD_DIR/python is put first on
the path, of this process and of the cluster's workers.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time


def best(reps, run):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the host build directory")
    parser.add_argument("--sizes", default="10000")
    parser.add_argument("--jobs", type=int, default=min(15, os.cpu_count() or 1))
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--dir", help="where the lot is kept (default BUILD/bench_lot)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    lot_dir = os.path.abspath(args.dir or os.path.join(build, "bench_lot"))
    sizes = sorted(int(s) for s in args.sizes.split(","))

    python_dir = os.path.join(build, "python")
    sys.path.insert(0, python_dir)
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (python_dir, os.environ.get("PYTHONPATH")) if p)
    import pandas
    from dask.distributed import Client, LocalCluster

    import velqa
    import velqa.dask

    otp = os.path.join(build, "bin", "velqa-otp")
    generated = subprocess.run(
        [os.path.join(build, "bin", "velqa_lot_bench"), "--dir", lot_dir, "--generate",
         str(sizes[-1])], check=True, capture_output=True, text=True).stdout
    print("".join(l + "\n" for l in generated.splitlines()[:-1]), end="")
    with open(generated.splitlines()[-1], "rb") as f:
        every = [p.decode() for p in f.read().split(b"\0") if p]
    # Text columns read as text, as the docs tell a pandas user: frame's own types say which.
    text_columns = {name: str for name, kind in velqa.frame([]).dtypes.items() if kind == object}

    print(f"python benchmark: {args.jobs} jobs (and 4 worker processes for Dask) on "
          f"{os.cpu_count()} cores, best of {args.reps} runs")
    with tempfile.TemporaryDirectory(prefix="velqa-pybench-") as scratch, \
            LocalCluster(n_workers=4, processes=True, threads_per_worker=1,
                         dashboard_address=None) as cluster, Client(cluster) as client:
        csv = os.path.join(scratch, "lot.csv")
        for n in sizes:
            paths = every[:n]
            listing = os.path.join(scratch, f"list-{n}")
            with open(listing, "wb") as f:
                f.write(b"".join(p.encode() + b"\0" for p in paths))

            def cli(jobs):
                # 1: a module failed a check; 2: a dump could not be used (the lot has both).
                status = subprocess.run([otp, "lot", "--files-from", listing, "--null",
                                         "--jobs", str(jobs), "--csv", csv],
                                        stdout=subprocess.DEVNULL).returncode
                if status not in (0, 1, 2):
                    sys.exit(f"velqa-otp lot failed with status {status}")

            def cli_and_pandas():
                cli(args.jobs)
                pandas.read_csv(csv, dtype=text_columns)

            cli(args.jobs)  # warms the page cache
            frame = best(args.reps, lambda: velqa.frame(paths, jobs=args.jobs))
            cli_read = best(args.reps, cli_and_pandas)
            dask_lot = best(args.reps, lambda: velqa.dask.lot(paths, client, csv=csv))
            cli_four = best(args.reps, lambda: cli(4))
            print(f"{n} dumps: velqa.frame {frame:.3f} s ({args.jobs} jobs); lot --csv and "
                  f"pandas.read_csv {cli_read:.3f} s; velqa.dask.lot {dask_lot:.3f} s "
                  f"(4 worker processes); lot --csv {cli_four:.3f} s (4 jobs)")
            print(f"ratio velqa.frame / (lot --csv + pandas.read_csv), {args.jobs} jobs, {n} "
                  f"dumps: {frame / cli_read:.2f} (target at most 1)")
            print(f"ratio velqa.dask.lot / lot --csv, 4 processes / 4 jobs, {n} dumps: "
                  f"{dask_lot / cli_four:.2f} (target at most 1.5)")


if __name__ == "__main__":
    main()
