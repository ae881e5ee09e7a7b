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
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target scan-demo sample-codes

xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
	for n in $(seq 90 120); do
		[[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
		Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
		xvfb_pid=$!
		for _ in $(seq 1 100); do
			[[ -e /tmp/.X11-unix/X$n ]] && break
			sleep 0.1
		done
		export DISPLAY=":$n"
		echo "run: no display, typing into a private Xvfb on $DISPLAY"
		break
	done
fi

export VIMBREL_VIRTUAL_CAMERA="$build/sample-codes"
"$build/bin/scan-demo" "$@"
