#!/usr/bin/env bash
# Runs the scanner's main road on the virtual camera: builds, then scan-demo loads
# libVimbrel.so, opens the camera on generated pictures of codes, prints every decode callback
# and shows what is typed into its own focused window. A private Xvfb is started when there is
# no display. Usage: scripts/run.sh [seconds]   (default 16)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

"$root/scripts/setup.sh"
# The configuration of scripts/test.sh, so that running the tests afterwards compiles nothing twice.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBREL_WERROR=ON \
	-DVIMBREL_SANITIZE="" -DVIMBREL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target scan-demo sample-codes

source "$root/scripts/xvfb.sh"
if [[ -z "${DISPLAY:-}" ]]; then
	start_private_xvfb
	echo "run: no display, typing into a private Xvfb on $DISPLAY"
fi

# The user's own pictures when they chose some.
export VIMBREL_VIRTUAL_CAMERA="${VIMBREL_VIRTUAL_CAMERA:-$build/sample-codes}"
"$build/bin/scan-demo" "$@"
