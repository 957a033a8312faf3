#!/bin/bash
# Deleting every entry of a URL cache index in one command, at three sizes, against a
# reference of the same run: mcopy reading the index out of the image and writing it back
# (what one read and one write of the index cost). Linear work keeps the ratio flat as the
# index grows; work per entry that rereads the index makes it grow with the size.
# Usage: bench/url_cache.sh [build folder]   (default build/release; builds nothing)
set -euo pipefail
BUILD=${1:-build/release}
BIN=$BUILD/bench/url_cache_bench
[ -x "$BIN" ] || { echo "no $BIN: build the url_cache_bench target first" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
now() { date +%s.%N; }
for n in 1000 4000 16000; do
  mkfs.fat -C -F 16 "$TMP/c.img" $((64 * 1024)) >/dev/null
  "$BIN" make "$TMP/c.img" $n
  t0=$(now)
  MTOOLS_SKIP_CHECK=1 mcopy -n -i "$TMP/c.img" ::/TIF/index.dat "$TMP/index.dat"
  MTOOLS_SKIP_CHECK=1 mcopy -o -i "$TMP/c.img" "$TMP/index.dat" ::/TIF/index.dat
  t1=$(now)
  ref=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  del=$("$BIN" delete "$TMP/c.img" | awk '/^delete/ { print $2 }')
  fsck.fat -n "$TMP/c.img" >/dev/null || { echo "fsck.fat found damage after $n deletions" >&2; exit 1; }
  printf '%6d entries: mcopy out and in %.3fs, delete all %.3fs, ratio %.2f\n' \
    "$n" "$ref" "$del" "$(awk -v a="$del" -v b="$ref" 'BEGIN { print a / b }')"
  rm -f "$TMP/c.img" "$TMP/index.dat"
done
