#!/usr/bin/env bash
# Sets up the machine, builds the native preset and runs the emulated camera host on the
# bundled sample module: the report, the dual-camera files and the lens-shading figure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" >/dev/null

root=build/host/sample-run
rm -rf "$root"
build/host/bin/velqa-host --root "$root" --lsc-png build/host/sample-lsc.png build/host/samples/velqa_sample.bin
echo
echo "lens-shading figure: build/host/sample-lsc.png"
