#!/usr/bin/env bash
# Stages the sidecar from a build tree into a fresh binaries/ folder and runs the staged copy
# from elsewhere with an empty environment: it must start with only the library beside it.
#   staged_sidecar_check.sh BUILD_DIR BUILD_SIDECAR_SCRIPT [RESOURCE_FOLDER]
# With a resource folder it also loads the real networks and writes a report.
set -euo pipefail

build_dir="$1"
script="$2"
resources="${3:-}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dest="$work/apps/desktop/binaries"
"$script" --build-dir "$build_dir" --dest "$dest" --no-build >/dev/null
program="$dest/ardel-ocr-$(uname -m)-unknown-linux-gnu"

fail() { echo "FAIL: $*" >&2; exit 1; }

runpath="$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')"
[[ "$runpath" == '$ORIGIN' ]] || fail "run path is '$runpath', expected \$ORIGIN only"
[[ -f "$dest/libonnxruntime.so.1" ]] || fail "libonnxruntime.so.1 is not beside the program"

cd "$work"
run() { set +e; env -i "$program" "$@" >out 2>err; code=$?; set -e; }

run -h
[[ $code -eq 64 ]] || fail "-h ended with $code: $(cat err)"
[[ ! -s out ]] || fail "-h wrote to standard output"
[[ "$(head -n 1 err)" == "ardel-ocr 0.2.0" ]] || fail "usage text: $(head -n 1 err)"

run tile-000.png
[[ $code -eq 1 ]] || fail "a run without resources ended with $code"
expected='Error: "--alphabet <file> is required (no alphabet.txt next to the executable)"'
[[ "$(cat err)" == "$expected" ]] || fail "unexpected error line: $(cat err)"

# Without its library beside it the program cannot start: no other copy is reachable.
mv "$dest/libonnxruntime.so.1" "$work/moved.so"
run -h
[[ $code -ne 64 ]] || fail "the program started without the library beside it"
mv "$work/moved.so" "$dest/libonnxruntime.so.1"

if [[ -n "$resources" ]]; then
    printf 'not a picture' >not-a-picture.png
    run --alphabet "$resources/alphabet.txt" --rec-model "$resources/text-rec-de-vi.onnx" \
        --detect-model "$resources/text-detection.onnx" --no-dict not-a-picture.png
    [[ $code -eq 2 ]] || fail "a run on the networks ended with $code: $(cat err)"
    prefix='{"version":1,"images":[],"skipped":[],"errors":[{"image":"not-a-picture.png","error":"cannot read image: '
    [[ "$(cat out)" == "$prefix"* ]] || fail "unexpected report: $(cat out)"
    [[ ! -s err ]] || fail "standard error was written: $(cat err)"
fi
echo "staged sidecar runs on its own"
