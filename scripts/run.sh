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
report=$(mktemp)
trap 'rm -f "$report"; stop_private_xvfb' EXIT
"$build/bin/demo" > >(tee "$report") &
demo=$!
# The focused window that receives the typed codes, started once the dialog is up.
sleep 1
"$build/bin/typed-window" "$seconds" &
typed=$!

# The screenshot is taken in the second half of the run, just after a code was counted, so the
# live picture shows codes and their outlines; at the end when none comes.
shot="$build/demo-screenshot.png"
taken=""
end=$((SECONDS + seconds - 1))
half=$((SECONDS + seconds / 2))
counted_at_half=""
while ((SECONDS < end)); do
	sleep 0.1
	if [[ -z "$taken" ]] && ((SECONDS >= half)); then
		counted=$(grep -c '^demo: counted' "$report" || true)
		if [[ -z "$counted_at_half" ]]; then
			counted_at_half=$counted
		elif ((counted > counted_at_half)); then
			sleep 0.1 # the dialog and the outlines follow the report
			"$build/bin/window-shot" "药品溯源码扫描程序" "$shot" && taken=1
		fi
	fi
done
if [[ -z "$taken" ]]; then
	"$build/bin/window-shot" "药品溯源码扫描程序" "$shot" && taken=1
fi
wait "$typed" || true
kill -TERM "$demo" 2>/dev/null || true
wait "$demo" || true
[[ -n "$taken" ]] && echo "run: screenshot of the main dialog: $shot"
exit 0
