#!/usr/bin/env bash
# Fresh machine to a first look: install, build, then show the geometry of a volume made for
# the purpose with some files on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfs.fat -C -F 32 -n DEMO "$work/demo.img" 200000 >/dev/null
for i in 1 2 3; do head -c $((i * 300000)) /dev/urandom > "$work/file$i.bin"; done
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/demo.img" "$work"/file*.bin ::/
build/release/sorbek-cli info "$work/demo.img"
