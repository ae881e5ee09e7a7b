#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh                    normal build (warnings are errors), all tests
#   scripts/test.sh --sanitize address ASan + UBSan build, all tests
#   scripts/test.sh --sanitize thread  TSan build, the tests labelled "threading" or "x11"
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
while (($#)); do
	case "$1" in
	--sanitize) sanitize="$2"; shift 2 ;;
	*) echo "usage: $0 [--sanitize address|thread]" >&2; exit 2 ;;
	esac
done

"$root/scripts/setup.sh"

build="$root/build${sanitize:+-$sanitize}"
jobs=$(nproc)
benchmarks=ON
werror=ON
# GCC's sanitizer instrumentation brings false -Wmaybe-uninitialized reports from the standard
# library; the normal build is the one that holds warnings to zero.
if [[ -n "$sanitize" ]]; then
	benchmarks=OFF
	werror=OFF
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBREL_WERROR=$werror \
	-DVIMBREL_SANITIZE="$sanitize" -DVIMBREL_BENCHMARKS=$benchmarks >/dev/null
cmake --build "$build" -j "$jobs"

# X11 tests need a display; start a private Xvfb when there is none.
source "$root/scripts/xvfb.sh"
start_private_xvfb

export SDL_AUDIODRIVER=dummy
# A sanitized decode on a loaded machine can take longer than the engine's hang watchdog allows.
if [[ -n "$sanitize" ]]; then
	export ZEDA_WORKER_TIMEOUT_MS=${ZEDA_WORKER_TIMEOUT_MS:-120000}
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

label_args=()
[[ "$sanitize" == "thread" ]] && label_args=(-L "threading|x11")
cd "$build"
ctest --output-on-failure -j "$jobs" "${label_args[@]}"
