#!/usr/bin/env bash
# Loading the FAT and building the free-run list of a FAT32 volume of over 4 million
# clusters, against reading the same FAT bytes with dd; and the peak memory of the load.
# usage: bench/fat_load.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/fat32.img
# 2.1 GB sparse, 512-byte clusters: about 4.2 million clusters.
mkfs.fat -C -F 32 -s 1 "$img" 2150000 >/dev/null
# Some files so the free space is not one run.
for i in $(seq 1 40); do head -c $((i * 70000)) /dev/urandom > "$work/f$i"; done
for i in $(seq 1 40); do MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/f$i" ::/; done
for i in $(seq 1 2 40); do MTOOLS_SKIP_CHECK=1 mdel -i "$img" "::/f$i"; done 2>/dev/null || true
read -r ours clusters runs fat_bytes < <("$build/bench/fat_load_bench" "$img" 5)
reserved=$(od -An -tu2 -j14 -N2 "$img" | tr -d ' ')
best_dd=1e9
for i in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  dd if="$img" of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip=$((reserved * 512)) \
     count="$fat_bytes" status=none
  t1=$(date +%s.%N)
  best_dd=$(echo "$t1 - $t0" | bc -l | awk -v b="$best_dd" '{print ($1 < b) ? $1 : b}')
done
peak_kb=$(/usr/bin/time -f %M "$build/bench/fat_load_bench" "$img" 1 2>&1 >/dev/null | tail -1)
# The same program on a floppy image: what the process needs besides the FAT.
mkfs.fat -C -F 12 "$work/floppy.img" 1440 >/dev/null
base_kb=$(/usr/bin/time -f %M "$build/bench/fat_load_bench" "$work/floppy.img" 1 2>&1 >/dev/null | tail -1)
echo "clusters:            $clusters"
echo "free runs:           $runs"
echo "FAT bytes:           $fat_bytes"
echo "load+free runs:      ${ours}s"
echo "dd of the FAT bytes: ${best_dd}s"
echo "ratio (goal <= 2):   $(echo "$ours / $best_dd" | bc -l | xargs printf '%.2f')"
echo "peak memory:         ${peak_kb} KB (FAT table $((fat_bytes / 1024)) KB)"
echo "same program, floppy: ${base_kb} KB"
echo "growth over table:   $(echo "($peak_kb - $base_kb - $fat_bytes / 1024) * 100 / ($fat_bytes / 1024)" | bc -l | xargs printf '%.1f')% (peak minus the floppy run, over the table)"
