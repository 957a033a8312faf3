#!/usr/bin/env bash
# Whole-process time of `sorbek-cli analyze` and `sorbek-cli check` against `fsck.fat -n` on
# the same large FAT32 volume holding many files and folders, best of five runs each, and
# the peak memory of each process.
# usage: bench/analyze_vs_fsck.sh [BUILD_DIR] [FILES]
set -euo pipefail
build=${1:-build/release}
files=${2:-20000}
cli=$build/sorbek-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/fat32.img
export MTOOLS_SKIP_CHECK=1
# 2 GB sparse, 4 KB clusters: about 520,000 clusters.
mkfs.fat -C -F 32 -s 8 "$img" 2097152 >/dev/null
# FILES small files in folders of 200 (one size per folder), copied with one mcopy.
per=200
folders=$(( (files + per - 1) / per ))
mkdir -p "$work/src"
for d in $(seq 1 "$folders"); do
  mkdir -p "$work/src/D$d"
  bs=$(( (d * 3709) % 12000 + 100 ))
  (cd "$work/src/D$d" && head -c $(( per * bs )) /dev/zero |
    split -b "$bs" -d -a 3 --additional-suffix=.DAT - F)
done
mcopy -s -i "$img" "$work/src"/* ::/
rm -rf "$work/src"

best() {  # best wall time of five runs of the command line; its exit status must be 0 or 1
  local b=1e9 t0 t1
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
    t1=$(date +%s.%N)
    b=$(echo "$t1 - $t0" | bc -l | awk -v b="$b" '{print ($1 < b) ? $1 : b}')
  done
  echo "$b"
}
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# Everything must agree before anything is timed.
"$cli" check "$img" --json > "$work/check.json"
fsck.fat -n "$img" >/dev/null
t_fsck=$(best fsck.fat -n "$img")
t_analyze=$(best "$cli" analyze "$img")
t_check=$(best "$cli" check "$img")
m_fsck=$(peak fsck.fat -n "$img")
m_analyze=$(peak "$cli" analyze "$img")
m_check=$(peak "$cli" check "$img")
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }
echo "files and folders:    $(grep -o '"files": [0-9]*' "$work/check.json") $(grep -o '"folders": [0-9]*' "$work/check.json")"
echo "fsck.fat -n:          ${t_fsck}s  peak ${m_fsck} KB"
echo "sorbek-cli analyze:   ${t_analyze}s  peak ${m_analyze} KB"
echo "sorbek-cli check:     ${t_check}s  peak ${m_check} KB"
echo "analyze / fsck (goal <= 1): $(ratio "$t_analyze" "$t_fsck")"
echo "check / fsck:               $(ratio "$t_check" "$t_fsck")"
