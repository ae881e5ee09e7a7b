# Sourced by the scripts: start_private_xvfb starts an Xvfb on a free display when DISPLAY is
# unset, exports DISPLAY and stops the server when the script exits.
xvfb_pid=""
stop_private_xvfb() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }

start_private_xvfb() {
	[[ -n "${DISPLAY:-}" ]] && return 0
	trap stop_private_xvfb EXIT
	local n
	for n in $(seq 90 120); do
		[[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
		# -noreset: typing tests open and close many connections.
		Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
		xvfb_pid=$!
		for _ in $(seq 1 100); do
			[[ -e /tmp/.X11-unix/X$n ]] && break
			sleep 0.1
		done
		export DISPLAY=":$n"
		return 0
	done
	echo "no free display for Xvfb" >&2
	return 1
}
