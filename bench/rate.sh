#!/usr/bin/env bash
# `sorbek-cli rate` on the same image with the whole image in the page cache and with none
# of it there: the figures must agree within 20%, since the medium is timed, not memory.
# Beside them, for reference in the same run: dd with O_DIRECT (the medium) and dd through
# the warm cache (what a measurement of the cache would report). Each case RUNS times
# (default 3), medians compared: on a shared machine single runs swing with the load.
# usage: bench/rate.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
build=${1:-build/release}
size_mb=${2:-512}
work=$(mktemp -d "${BENCH_DIR:-$PWD}/rate-bench-XXXXXX")  # on disk, not on tmpfs
trap 'rm -rf "$work"' EXIT
img=$work/fat32.img
# Real bytes everywhere (a sparse hole would read as zeros without touching the medium).
head -c $((size_mb << 20)) /dev/urandom >"$img"
mkfs.fat -F 32 "$img" >/dev/null
sync "$img"

rate() {
  "$build/sorbek-cli" rate "$img" --json |
    python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["bytes_per_second"], j["read_path"])'
}
mbps() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
dd_rate() {  # bytes per second from dd's summary line
  dd if="$img" of=/dev/null bs=1M "$@" 2>&1 | awk '/bytes/ { print int($1 / $(NF-3)) }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
warm_cache() { cat "$img" >/dev/null; }
drop_cache() { dd if="$img" iflag=nocache count=0 status=none; }

# Pairs of runs, one with the whole image in the page cache and one with none of it there:
# a measurement of the cache would differ between the two by the cache's speed.
runs=${RUNS:-3}
warm=() cold=() paths=()
for i in $(seq 1 "$runs"); do
  warm_cache
  read -r r p < <(rate); warm+=("$r"); paths+=("$p")
  drop_cache
  read -r r p < <(rate); cold+=("$r"); paths+=("$p")
done
direct=() cached=()
for i in $(seq 1 "$runs"); do
  direct+=("$(dd_rate iflag=direct)")
  warm_cache
  cached+=("$(dd_rate)")
done
w=$(median "${warm[@]}") c=$(median "${cold[@]}") d=$(median "${direct[@]}")
echo "image:                   ${size_mb} MB FAT32, read as: $(printf '%s\n' "${paths[@]}" | sort -u | xargs)"
echo "load average:            $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rate, cache warm (MB/s): $(for v in "${warm[@]}"; do printf '%s ' "$(mbps "$v")"; done)median $(mbps "$w")"
echo "rate, cache cold (MB/s): $(for v in "${cold[@]}"; do printf '%s ' "$(mbps "$v")"; done)median $(mbps "$c")"
echo "dd iflag=direct (MB/s):  $(for v in "${direct[@]}"; do printf '%s ' "$(mbps "$v")"; done)median $(mbps "$d")"
echo "dd, cache warm (MB/s):   $(for v in "${cached[@]}"; do printf '%s ' "$(mbps "$v")"; done)median $(mbps "$(median "${cached[@]}")")"
echo "warm / cold medians (goal 0.80-1.20): $(awk -v a="$w" -v b="$c" 'BEGIN { printf "%.3f", a / b }')"
echo "rate / dd direct medians:             $(awk -v a="$c" -v b="$d" 'BEGIN { printf "%.3f", a / b }')"
