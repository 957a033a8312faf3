#!/usr/bin/env bash
# Charting the FAT and scanning every folder of a FAT32 volume of 100,000 files, against
# fsck.fat -n on the same image, best of five runs each, in one invocation.
# usage: bench/analysis.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/fat32.img
# 100 folders of 1000 small files each, then every seventh file deleted and larger files
# copied in, so that some of them fill the holes and are fragmented.
python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    p = os.path.join(root, "D%03d" % d)
    os.makedirs(p)
    for f in range(1000):
        with open(os.path.join(p, "F%04d.TXT" % f), "wb") as fh:
            fh.write(b"x" * ((f * 37) % 1500 + 1))
PY
mkfs.fat -C -F 32 -s 1 "$img" 409600 >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -i "$img" "$work"/tree/* ::/
for f in $(seq 0 7 700); do printf '::/D000/F%04d.TXT ' "$f"; done |
  xargs env MTOOLS_SKIP_CHECK=1 mdel -i "$img"
head -c 3000000 /dev/urandom > "$work/big"
MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/big" ::/BIG.BIN
fsck.fat -n "$img" >/dev/null || { echo "the benchmark volume is not clean"; exit 1; }
read -r scan pass files folders < <("$build/bench/analysis_bench" "$img" 5)
best_fsck=1e9
for i in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  fsck.fat -n "$img" >/dev/null
  t1=$(date +%s.%N)
  best_fsck=$(echo "$t1 - $t0" | bc -l | awk -v b="$best_fsck" '{print ($1 < b) ? $1 : b}')
done
echo "files and folders:          $files ($folders folders)"
echo "chart + scan:               ${scan}s"
echo "whole pass with FAT load:   ${pass}s"
echo "fsck.fat -n:                ${best_fsck}s"
echo "ratio chart+scan / fsck (goal <= 1): $(echo "$scan / $best_fsck" | bc -l | xargs printf '%.2f')"
echo "ratio whole pass / fsck:             $(echo "$pass / $best_fsck" | bc -l | xargs printf '%.2f')"
