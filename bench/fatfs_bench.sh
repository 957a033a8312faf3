#!/bin/bash
# The machine's FAT file system against plain tools, as ratios in one run:
#   big file:  dd writing/reading 100 MB in the image file over fatfs doing the same
#              through a file (goal: at least 0.5 each);
#   tree:      mcopy -s of 10,000 small files in nested folders over fatfs copying the
#              same tree (above 1: fatfs is faster); batched (one barrier for the whole
#              copy, as mcopy, which syncs nothing) and with one barrier per file.
# Usage: bench/fatfs_bench.sh [build folder]   (default build/release; builds nothing)
set -euo pipefail
BUILD=${1:-build/release}
BIN=$BUILD/bench/fatfs_bench
[ -x "$BIN" ] || { echo "no $BIN: build the fatfs_bench target first" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
MB=100

# Big file. dd writes at the same place of an image of the same kind, synced at the end
# as fatfs syncs before it records the size.
mkfs.fat -C -F 32 -s 8 "$TMP/big.img" $((300 * 1024)) >/dev/null
cp "$TMP/big.img" "$TMP/dd.img"
head -c $((MB << 20)) /dev/urandom >"$TMP/src.bin"
t0=$(now)
dd if="$TMP/src.bin" of="$TMP/dd.img" bs=1M seek=50 count=$MB conv=notrunc,fdatasync status=none
t1=$(now)
dd if="$TMP/dd.img" of=/dev/null bs=1M skip=50 count=$MB status=none
t2=$(now)
dd_write=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
dd_read=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')
out=$("$BIN" bigfile "$TMP/big.img" $MB)
fs_write=$(echo "$out" | awk '/^write/ { print $2 }')
fs_read=$(echo "$out" | awk '/^read/ { print $2 }')
fsck.fat -n "$TMP/big.img" >/dev/null || { echo "fsck.fat found damage after the big file" >&2; exit 1; }
rm -f "$TMP/src.bin" "$TMP/dd.img"

# Tree of small files.
"$BIN" maketree "$TMP/tree" 10000
mkfs.fat -C -F 32 "$TMP/mt.img" $((300 * 1024)) >/dev/null
cp "$TMP/mt.img" "$TMP/fs.img"
cp "$TMP/mt.img" "$TMP/fsb.img"
t0=$(now)
MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i "$TMP/mt.img" "$TMP/tree"/* ::/
t1=$(now)
mt_tree=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
fs_tree=$("$BIN" copytree "$TMP/fs.img" "$TMP/tree" | awk '{ print $2 }')
fs_batch=$("$BIN" copytree-batch "$TMP/fsb.img" "$TMP/tree" | awk '{ print $2 }')
for img in fs fsb; do
  fsck.fat -n "$TMP/$img.img" >/dev/null || { echo "fsck.fat found damage after the tree ($img)" >&2; exit 1; }
done

printf 'big file write: dd %.3fs, fatfs %.3fs, ratio %s (goal >= 0.5)\n' "$dd_write" "$fs_write" "$(ratio "$dd_write" "$fs_write")"
printf 'big file read:  dd %.3fs, fatfs %.3fs, ratio %s (goal >= 0.5)\n' "$dd_read" "$fs_read" "$(ratio "$dd_read" "$fs_read")"
printf '10000 files:    mcopy -s %.3fs, fatfs batched %.3fs, ratio %s (goal > 1)\n' "$mt_tree" "$fs_batch" "$(ratio "$mt_tree" "$fs_batch")"
printf '10000 files:    mcopy -s %.3fs, fatfs one barrier per file %.3fs, ratio %s\n' "$mt_tree" "$fs_tree" "$(ratio "$mt_tree" "$fs_tree")"
