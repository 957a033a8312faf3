#!/usr/bin/env bash
# The defragmenter's data rate on a fragmented FAT32 volume of over 2 GB with thousands of
# files, against dd copying the same number of bytes with fdatasync on the same disk; the
# bytes moved against the bytes of the files that had to move; free-space erasing against
# dd writing the same amount; peak memory of both runs.
# usage: bench/defrag.sh [BUILD_DIR] [FILES]
set -euo pipefail
build=${1:-build/release}
files=${2:-3000}
cli=$build/sorbek-cli
work=$(mktemp -d "${TMPDIR:-/var/tmp}/sorbek-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
img=$work/fat32.img
export MTOOLS_SKIP_CHECK=1
mkfs.fat -C -F 32 -s 8 "$img" 2150000 >/dev/null   # 2.1 GB, 4 KB clusters
mkdir "$work/a" "$work/b"
# Small and middle-sized files, every other one deleted, then larger files that fill the
# holes and come out in pieces.
for i in $(seq 1 "$files"); do head -c $(( (i % 37 + 1) * 3000 )) /dev/urandom > "$work/a/f$i"; done
for i in $(seq 1 $((files / 4))); do head -c $(( (i % 23 + 2) * 41000 )) /dev/urandom > "$work/b/g$i"; done
mmd -i "$img" ::/A ::/B
(cd "$work/a" && ls | xargs -n 400 sh -c 'mcopy -i "$0" "$@" ::/A/' "$img")
(cd "$work/a" && ls | awk 'NR % 2 == 0' | sed 's|^|::/A/|' | xargs -n 400 mdel -i "$img")
# One mcopy per file: each starts its search for free clusters from the front and so fills
# the holes.
for f in "$work"/b/*; do mcopy -i "$img" "$f" ::/B/; done
sync
before=$("$cli" check "$img" --json --no)
frag_clusters=$(echo "$before" | sed 's/.*"fragmented_clusters": \([0-9]*\).*/\1/')
frag_files=$(echo "$before" | sed 's/.*"fragmented_files": \([0-9]*\).*/\1/')
nfiles=$(echo "$before" | sed 's/.*"files": \([0-9]*\).*/\1/')

t0=$(date +%s.%N)
out=$(/usr/bin/time -f "%M" -o "$work/mem" "$cli" defrag "$img" --json)
t1=$(date +%s.%N)
defrag_s=$(echo "$t1 - $t0" | bc -l)
defrag_kb=$(cat "$work/mem")
moved_files=$(echo "$out" | sed 's/.*"moved_files": \([0-9]*\).*/\1/')
moved_clusters=$(echo "$out" | sed 's/.*"moved_clusters": \([0-9]*\).*/\1/')
left=$(echo "$out" | sed 's/.*"fragments_left": \([0-9]*\).*/\1/')
moved_bytes=$((moved_clusters * 4096))
fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the defrag"; exit 1; }

# The same bytes copied by dd on the same disk, to the medium.
head -c "$moved_bytes" "$img" > /dev/null
t0=$(date +%s.%N)
dd if="$img" of="$work/copy" bs=1M count=$(( (moved_bytes + 1048575) / 1048576 )) \
   conv=fdatasync status=none
t1=$(date +%s.%N)
dd_s=$(echo "$t1 - $t0" | bc -l)
rm -f "$work/copy"

# Erasing the free space against dd writing as many bytes.
t0=$(date +%s.%N)
eout=$(/usr/bin/time -f "%M" -o "$work/mem" "$cli" erase-free "$img" --json)
t1=$(date +%s.%N)
erase_s=$(echo "$t1 - $t0" | bc -l)
erase_kb=$(cat "$work/mem")
erased=$(echo "$eout" | sed 's/.*"erased_bytes": \([0-9]*\).*/\1/')
t0=$(date +%s.%N)
dd if=/dev/zero of="$work/zero" bs=1M count=$(( erased / 1048576 )) conv=fdatasync status=none
t1=$(date +%s.%N)
ddw_s=$(echo "$t1 - $t0" | bc -l)
rm -f "$work/zero"
fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the erase"; exit 1; }

mb() { echo "$1 / 1048576" | bc -l | xargs printf '%.1f'; }
echo "files on the volume:          $nfiles ($frag_files fragmented, $frag_clusters clusters)"
echo "moved:                        $moved_files files, $moved_clusters clusters ($(mb $moved_bytes) MB); fragments left $left"
echo "defrag wall time:             ${defrag_s}s ($(echo "$moved_bytes / $defrag_s / 1048576" | bc -l | xargs printf '%.1f') MB/s)"
echo "dd copy of the same bytes:    ${dd_s}s ($(echo "$moved_bytes / $dd_s / 1048576" | bc -l | xargs printf '%.1f') MB/s)"
echo "data rate ratio (goal >= 0.5): $(echo "$dd_s / $defrag_s" | bc -l | xargs printf '%.2f')"
echo "moved over fragmented bytes:  $(echo "$moved_clusters / $frag_clusters" | bc -l | xargs printf '%.2f')"
echo "erase: $(mb "$erased") MB in ${erase_s}s; dd ${ddw_s}s; ratio (goal >= 0.8): $(echo "$ddw_s / $erase_s" | bc -l | xargs printf '%.2f')"
echo "peak memory: defrag ${defrag_kb} KB, erase ${erase_kb} KB"
