#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: native, 32-bit ARM under qemu-arm, and
# the sanitizer build with a bounded fuzzing run. Ends with the benchmark's ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
for preset in host arm32 asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The workstation's host judging the ARM build: skipped in the host run above, which comes
# before the arm32 build; now both exist, and a missing piece fails.
echo "== host judging the arm32 build under qemu-arm"
VELQA_REQUIRE_ARM32=1 ctest --preset host -j "$jobs" -L cross --no-tests=error

echo "== fuzzing the calibration pass for ${VELQA_FUZZ_SECONDS:-60} s"
(cd build/asan/fuzz/run &&
  ../../bin/velqa_pass_fuzzer -max_total_time="${VELQA_FUZZ_SECONDS:-60}" -print_final_stats=1 \
    ../corpus ../seeds 2>&1 | grep -E "^(Done|stat::number_of_executed_units|==|SUMMARY)")
# A finding leaves a crash file and a failed run; replay the corpus to be sure nothing is left.
ctest --test-dir build/asan -R fuzz_corpus_replay --output-on-failure

seconds=${VELQA_TOOL_FUZZ_SECONDS:-30}
echo "== fuzzing velqa-otp's description reader and dump readers for $seconds s each"
(cd build/asan/fuzz &&
  ../bin/velqa_description_fuzzer -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict=../../../fuzz/description.dict corpus-description ../../../samples \
    ../../../fuzz/description_seeds 2>&1 | grep -E "^(Done|stat::number_of_executed_units|==|SUMMARY)" &&
  ../bin/velqa_dump_fuzzer -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    corpus-dump dump_seeds 2>&1 | grep -E "^(Done|stat::number_of_executed_units|==|SUMMARY)")

echo "== stack and benchmark"
python3 scripts/stack_usage.py build/arm32/otp build/arm32/plugin
build/host/bin/velqa_pass_bench --benchmark_min_time=0.1 --benchmark_color=false | grep -E "^(BM_|ratio)"

# The lot against its read floors (warm and cold) and the numpy peer, at 100,000 and 1,000,000
# dumps. The lot is generated once into build/host/bench_lot (about 2 min, 8 GB on ext4) and
# reused; VELQA_BENCH_SIZES sets other sizes.
echo "== lot benchmark"
build/host/bin/velqa_lot_bench --sizes "${VELQA_BENCH_SIZES:-100000,1000000}" --reps 3

# The same ratios with the factory's statistics on: a manifest of stations and days, the
# statistics grouped by station, Cpk within the manifest's days crossed with the stations.
echo "== lot benchmark with a manifest, --group-by station"
build/host/bin/velqa_lot_bench --sizes "${VELQA_FACTORY_BENCH_SIZES:-100000}" --reps 3 \
  --manifest 8 --group-by station

# The Python module against the command line on the same generated lot: velqa.frame against
# lot --csv with pandas.read_csv, velqa.dask.lot on four worker processes against lot --jobs 4.
# VELQA_PY_BENCH_SIZES sets other sizes.
echo "== Python benchmark"
/usr/bin/python3 bench/python_bench.py --build build/host --sizes "${VELQA_PY_BENCH_SIZES:-100000}"
