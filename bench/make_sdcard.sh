#!/usr/bin/env bash
# An SD card as a camera or a phone leaves it: a 2 GiB FAT32 image (4 KiB clusters) of
# 7,202 files of 2 to 64 KiB in folders of 240, about four in five of them in pieces, written
# with mtools only. In each folder, one file in six (and every file of a single cluster)
# is written whole; the others grow round-robin, 4 KiB to each file in turn, as appends
# would leave them: the 4 KiB pieces are written in turn as files of their own, then the
# pieces of every second file are deleted and the whole files written in their place (the
# FAT32 allocation hint set back to the start, so that mtools fills the first free
# clusters, which are the holes between the other files' pieces), then the same for the
# others.
# usage: bench/make_sdcard.sh BUILD_DIR IMAGE [FILES]
#   writes IMAGE and IMAGE.list ("<path>\t<size>\t<seed>" per file, for fragment_bench check)
set -euo pipefail
build=$1
img=$2
count=${3:-7202}
frag=$build/bench/fragment_bench
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d "${TMPDIR:-/var/tmp}/sorbek-sdcard.XXXXXX")
trap 'rm -rf "$work"' EXIT
group=240
chunk=4096

rm -f "$img"
mkfs.fat -C -F 32 -s 8 -n SDCARD "$img" 2097152 >/dev/null # 2 GiB
mkdir -p "$work/all"
"$frag" files "$work/all" "$count" 2 64 >"$work/sizes"
declare -a size
while read -r i s; do size[i]=$s; done <"$work/sizes"

# The next-free hint of the FSInfo sector (sector 1, offset 492) set to cluster 2.
rewind() { printf '\x02\x00\x00\x00' | dd of="$img" bs=1 seek=1004 conv=notrunc status=none; }

mmd -i "$img" ::/DCIM ::/DCIM/PIECES
: >"$img.list"
for ((first = 0; first < count; first += group)); do
  g=$((first / group))
  n=$((count - first < group ? count - first : group))
  folder=::/DCIM/$((100 + g))SDCRD
  mmd -i "$img" "$folder"
  rm -rf "$work/whole" "$work/even" "$work/odd" "$work/pieces"
  mkdir -p "$work/whole" "$work/even" "$work/odd" "$work/pieces"
  even_pat=() odd_pat=()
  for ((k = 0; k < n; k++)); do
    i=$((first + k))
    printf '%s/F%d.BIN\t%d\t%d\n' "$folder" "$i" "${size[i]}" "$i" >>"$img.list"
    if ((k % 6 == 0 || size[i] <= chunk)); then
      ln "$work/all/F$i.BIN" "$work/whole/"
      continue
    fi
    split -b $chunk -a 2 "$work/all/F$i.BIN" "$work/pieces/P$k."
    if ((k % 2 == 0)); then
      ln "$work/all/F$i.BIN" "$work/even/"
      even_pat+=("::/DCIM/PIECES/P$k.*")
    else
      ln "$work/all/F$i.BIN" "$work/odd/"
      odd_pat+=("::/DCIM/PIECES/P$k.*")
    fi
  done
  if compgen -G "$work/whole/*" >/dev/null; then mcopy -i "$img" "$work"/whole/* "$folder/"; fi
  for round in $(ls "$work/pieces" | sed 's/.*\.//' | sort -u); do
    mcopy -i "$img" "$work"/pieces/*."$round" ::/DCIM/PIECES/
  done
  for half in even odd; do
    if [ "$half" = even ]; then pats=("${even_pat[@]}"); else pats=("${odd_pat[@]}"); fi
    [ ${#pats[@]} -gt 0 ] || continue
    mdel -i "$img" "${pats[@]}"
    rewind
    mcopy -i "$img" "$work/$half"/* "$folder/"
  done
done
mrd -i "$img" ::/DCIM/PIECES
fsck.fat -n "$img" >/dev/null
