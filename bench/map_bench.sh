#!/usr/bin/env bash
# The drive map's full repaint and its cell updates during moves, against a pread of one
# 512-byte sector of an image file, measured in the same run.
# usage: bench/map_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/fat16.img
mkfs.fat -C -F 16 "$img" 65536 >/dev/null  # 64 MB
"$build/bench/map_bench" "$img" "$rounds"
