#!/usr/bin/env bash
# Runs the scanner program `demo` on the virtual camera with generated pictures of codes
# (installs and builds what is missing first).
#   With a display: the program shows itself as it would for a user; it runs until it is ended
#   (the tray menu's "Exit", or closing its window where there is no tray), or for the given
#   seconds when a number is given.
#   Without a display: it runs under a private Xvfb for the given seconds (default 16), prints
#   the codes it counted and what it typed into a focused window, and saves a screenshot of its
#   main dialog, whose path it prints.
# Usage: scripts/run.sh [seconds]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
seconds="${1:-}"
if [[ -n "$seconds" && ! "$seconds" =~ ^[1-9][0-9]*$ ]]; then
	echo "usage: $0 [seconds]" >&2
	exit 2
fi

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target demo sample-codes typed-window window-shot

export VIMBREL_VIRTUAL_CAMERA="$build/sample-codes"

if [[ -n "${DISPLAY:-}" ]]; then
	if [[ -z "$seconds" ]]; then
		exec "$build/bin/demo"
	fi
	"$build/bin/demo" &
	demo=$!
	sleep "$seconds"
	kill -TERM "$demo" 2>/dev/null || true
	wait "$demo" || true
	exit 0
fi

source "$root/scripts/xvfb.sh"
start_private_xvfb
seconds="${seconds:-16}"
echo "run: no display; demo runs for $seconds s on a private Xvfb ($DISPLAY)"

export VIMBREL_DEMO_REPORT=1
"$build/bin/demo" &
demo=$!
# The focused window that receives the typed codes, started once the dialog is up.
sleep 1
"$build/bin/typed-window" "$((seconds + 1))" &
typed=$!
sleep "$seconds"

shot="$build/demo-screenshot.png"
if "$build/bin/window-shot" "药品溯源码扫描程序" "$shot"; then
	echo "run: screenshot of the main dialog: $shot"
fi
kill -TERM "$demo" 2>/dev/null || true
wait "$demo" || true
wait "$typed" || true
