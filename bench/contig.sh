#!/usr/bin/env bash
# Making one large file contiguous: a 3.5 GiB file in 50 extents among 50 other files on a
# sparse FAT32 image, made contiguous by `sorbek-cli contig`. Prints the time against
# `dd conv=fdatasync` writing the same number of bytes (ratio dd/contig, goal >= 0.8), the
# bytes moved over the file's size (goal <= 1.2) and the peak memory of the run. Two cases:
# a 4 GiB image, where the file cannot be moved whole and is made contiguous in place, piece
# by piece; an 8 GiB image, where it is moved whole.
#
# Usage: bash bench/contig.sh [BUILD_DIR] [WORK_DIR] [SIZES]
#   SIZES: the image sizes in GiB (default "4 8"); needs about 11 GB free in WORK_DIR
set -euo pipefail
build=${1:-build/release}
work=${2:-$(mktemp -d)}
cli="$(cd "$build" && pwd)/sorbek-cli"
export MTOOLS_SKIP_CHECK=1
mkdir -p "$work"
img="$work/contig-bench.img"
ref="$work/dd-reference.bin"
trap 'rm -f "$img" "$ref"' EXIT

# Lays out the volume by hand: BIG.ISO in 50 extents, each followed by a 4 MiB file
# O00.BIN..O49.BIN, all in the root folder; the file data is a pattern unique per MiB.
make_volume() {  # image size_gib write_data
  rm -f "$1"
  mkfs.fat -C -F 32 -s 8 "$1" $(($2 * 1024 * 1024)) >/dev/null
  python3 - "$1" "$3" <<'EOF'
import os, struct, sys
img, write_data = sys.argv[1], sys.argv[2] == "1"
fd = os.open(img, os.O_RDWR)
boot = os.pread(fd, 512, 0)
bps, spc = struct.unpack_from("<HB", boot, 11)
reserved, nfats = struct.unpack_from("<HB", boot, 14)
spf, = struct.unpack_from("<I", boot, 0x24)
root, = struct.unpack_from("<I", boot, 0x2C)
fsinfo, = struct.unpack_from("<H", boot, 0x30)
cluster = bps * spc
data0 = (reserved + nfats * spf) * bps
big_size = 3584 << 20
extents, other = 50, (4 << 20) // cluster
big_clusters = (big_size + cluster - 1) // cluster
per = [big_clusters // extents + (1 if i < big_clusters % extents else 0) for i in range(extents)]
fat = {}
def chain(clusters):
    for a, b in zip(clusters, clusters[1:]):
        fat[a] = b
    fat[clusters[-1]] = 0x0FFFFFFF
c = 3
big, others = [], []
for i in range(extents):
    big += range(c, c + per[i]); c += per[i]
    others.append(list(range(c, c + other))); c += other
chain(big)
for o in others:
    chain(o)
for k in range(nfats):
    base = (reserved + k * spf) * bps
    for cl, v in fat.items():
        os.pwrite(fd, struct.pack("<I", v), base + cl * 4)
def entry(name, first, size):
    return name.encode().ljust(11) + bytes([0x20]) + bytes(8) + struct.pack("<H", first >> 16) \
        + bytes(4) + struct.pack("<HI", first & 0xFFFF, size)
ents = entry("BIG     ISO", big[0], big_size)
for i, o in enumerate(others):
    ents += entry("O%02d     BIN" % i, o[0], other * cluster)
os.pwrite(fd, ents, data0 + (root - 2) * cluster)
os.pwrite(fd, struct.pack("<I", 0xFFFFFFFF), fsinfo * bps + 0x1E8)
if write_data:
    mib = 1 << 20
    block = bytearray(os.urandom(mib))
    def put(clusters, size):
        # Each run of the chain in MiB pieces, each piece marked with its file offset.
        off, i = 0, 0
        while i < len(clusters) and off < size:
            j = i
            while j + 1 < len(clusters) and clusters[j + 1] == clusters[j] + 1:
                j += 1
            run_bytes = min((j - i + 1) * cluster, size - off)
            at = data0 + (clusters[i] - 2) * cluster
            done = 0
            while done < run_bytes:
                n = min(mib, run_bytes - done)
                struct.pack_into("<Q", block, 0, off + done)
                os.pwrite(fd, block[:n], at + done)
                done += n
            off += run_bytes
            i = j + 1
    put(big, big_size)
    for o in others:
        put(o, other * cluster)
os.close(fd)
EOF
}

measure() {  # size_gib
  make_volume "$img" "$1" 1
  sync
  before=$(mcopy -n -i "$img" ::/BIG.ISO - | md5sum | cut -d' ' -f1)
  sync
  mshowfat -i "$img" ::/BIG.ISO | awk '{print "extents before: " NF - 1}'
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$cli" contig "$img" 'BIG.ISO' --json >"$work/out.json" || {
    cat "$work/out.json"
    exit 1
  }
  end=$(date +%s.%N)
  contig_s=$(echo "$end - $start" | bc -l)
  python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["contig"][0]; print("in place: %s, pieces: %d, files moved aside: %d" % (c["in_place"], c["pieces"], c["moved_aside_files"]))' "$work/out.json"
  mshowfat -i "$img" ::/BIG.ISO | awk '{print "extents after: " NF - 1}'
  fsck.fat -n "$img" | tail -n 1
  after=$(mcopy -n -i "$img" ::/BIG.ISO - | md5sum | cut -d' ' -f1)
  [ "$before" = "$after" ] && echo "content: unchanged" || { echo "content: CHANGED"; exit 1; }
  moved=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["moved_clusters"])' "$work/out.json")
  rm -f "$img"
  bytes=$((3584 << 20))

  start=$(date +%s.%N)
  dd if=/dev/zero of="$ref" bs=1M count=3584 conv=fdatasync status=none
  end=$(date +%s.%N)
  dd_s=$(echo "$end - $start" | bc -l)
  rm -f "$ref"

  printf 'contig: %.2f s for %d bytes (%.1f MB/s)\n' "$contig_s" "$bytes" "$(echo "$bytes / $contig_s / 1000000" | bc -l)"
  printf 'dd conv=fdatasync: %.2f s (%.1f MB/s)\n' "$dd_s" "$(echo "$bytes / $dd_s / 1000000" | bc -l)"
  printf 'ratio dd/contig: %.2f (goal >= 0.8)\n' "$(echo "$dd_s / $contig_s" | bc -l)"
  printf 'bytes moved / file size: %.3f (goal <= 1.2)\n' "$(echo "$moved * 4096 / $bytes" | bc -l)"
  echo "peak memory: $(cat "$work/rss") KB"
}

for size in ${3:-4 8}; do
  if [ "$size" -lt 8 ]; then
    echo "== $size GiB image: the 3.5 GiB file and 200 MiB of other files, made contiguous in place"
  else
    echo "== $size GiB image: the same files, room for the file whole"
  fi
  measure "$size"
done
