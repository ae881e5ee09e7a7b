#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run need; asks apt only when one is missing.
set -euo pipefail

packages=(
	cmake g++ make pkg-config
	libgtest-dev libgmock-dev libbenchmark-dev
	libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
	libzxing-dev libzint-dev libzbar-dev
	libpugixml-dev libhpdf-dev libexpat1-dev
	libx11-dev libxext-dev libxtst-dev
	libsdl2-dev
	libudev-dev libv4l-dev libturbojpeg0-dev libjpeg-dev libpng-dev libtiff-dev
	xvfb xauth x11-utils x11-xkb-utils valgrind
	qt6-base-dev fonts-wqy-zenhei fonts-dejavu-core
	trayer
	poppler-utils
	qv4l2
)

missing=()
for p in "${packages[@]}"; do
	status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
	[[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
	exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
	sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
