#!/usr/bin/env bash
# Sets up the machine, builds the native preset and runs the emulated camera host on the
# bundled sample module.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" >/dev/null
echo "plug-in: build/host/lib/libvistra_velqa_eeprom.so"
