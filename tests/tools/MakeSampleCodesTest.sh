#!/usr/bin/env bash
# The sample pictures' generator never removes what it did not make: a folder holding other files
# is refused and left as it was, --help prints the usage and makes nothing, and a folder of its
# own pictures is written again.
# Usage: MakeSampleCodesTest.sh <make-sample-codes>
set -u
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
	echo "FAIL: $*"
	failures=$((failures + 1))
}
listing() { (cd "$1" && find . | sort && cat notes.txt sub/deep.txt 2>/dev/null); }

# The user's folder, named by its path and as the current folder.
mkdir -p "$work/mine/sub"
echo "keep" >"$work/mine/notes.txt"
echo "keep too" >"$work/mine/sub/deep.txt"
before=$(listing "$work/mine")
for target in "$work/mine" .; do
	(cd "$work/mine" && "$tool" "$target") >/dev/null 2>"$work/err"
	status=$?
	[[ $status -ne 0 ]] || fail "$target: a folder holding other files was accepted"
	grep -q "did not make" "$work/err" || fail "$target: no reason given: $(cat "$work/err")"
	[[ "$(listing "$work/mine")" == "$before" ]] || fail "$target: the folder was changed"
done

# --help: the usage on stdout, nothing made in the current folder.
mkdir "$work/here"
(cd "$work/here" && "$tool" --help) >"$work/out" 2>&1
status=$?
[[ $status -eq 0 ]] || fail "--help exited with $status"
grep -q "^usage: .* <folder>" "$work/out" || fail "--help printed no usage: $(cat "$work/out")"
[[ -z "$(ls -A "$work/here")" ]] || fail "--help made $(ls -A "$work/here")"

# Its own folder: made when missing, and written again with an earlier run's leftovers replaced.
"$tool" "$work/new/pictures" || fail "a new folder was refused"
first=$(ls "$work/new/pictures")
[[ -f "$work/new/pictures/001-codes.png" ]] || fail "no pictures written: $first"
: >"$work/new/pictures/999-empty.png"
"$tool" "$work/new/pictures" || fail "its own folder was refused"
[[ "$(ls "$work/new/pictures")" == "$first" ]] || fail "the second run left another set"

if ((failures)); then
	echo "$failures failed"
	exit 1
fi
echo "make-sample-codes keeps foreign files, prints its usage and remakes its own folder"
