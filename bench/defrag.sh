#!/usr/bin/env bash
# The defragmenter on really fragmented FAT32 volumes of over 2 GB, against dd on the same
# disk in the same run:
#   - defrag data rate over dd copying the same number of bytes with conv=fdatasync;
#   - bytes moved over the bytes of the files that had to move (the fragmented ones);
#   - erasing the free space over dd writing as many bytes with conv=fdatasync;
#   - peak memory of each run.
# Two volumes: thousands of small files (each move is a handful of barriers, so this one is
# bound by the device flush of every barrier), then a mix of larger files, where the data
# dominates. The files are written round-robin in groups through the machine's FAT file
# system (bench/fragment_bench), so each comes out in many pieces; every fifth is deleted.
# After every run fsck.fat -n must be clean and sampled files must read back right with
# mtools.
# usage: bench/defrag.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES]
set -euo pipefail
build=${1:-build/release}
small_files=${2:-3000}
large_files=${3:-160}
cli=$build/sorbek-cli
frag=$build/bench/fragment_bench
work=$(mktemp -d "${TMPDIR:-/var/tmp}/sorbek-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
json() { echo "$1" | sed "s/.*\"$2\": \([0-9]*\).*/\1/"; }
secs() { echo "$2 - $1" | bc -l; }
mb() { echo "$1 / 1048576" | bc -l | xargs printf '%.1f'; }
rate() { echo "$1 / $2 / 1048576" | bc -l | xargs printf '%.1f'; }

# Every sampled file of the list read back with mtools against the content it was given.
check_files() {
  local img=$1 list=$2 bad=0
  while IFS=$'\t' read -r path size seed; do
    mcopy -n -i "$img" "$path" "$work/sample" 2>/dev/null || { bad=1; echo "missing: $path"; }
    "$frag" check "$work/sample" "$size" "$seed" || { bad=1; echo "differs: $path"; }
  done < <(awk 'NR % 97 == 1' "$list" | head -40)
  rm -f "$work/sample"
  return $bad
}

# name files min_kb max_kb chunk_kb
run_case() {
  local name=$1 img=$work/$1.img
  mkfs.fat -C -F 32 -s 8 "$img" 2150000 >/dev/null # 2.1 GB, 4 KB clusters
  local made
  made=$("$frag" make "$img" "$2" "$3" "$4" "$5" DATA)
  sync
  local before
  before=$("$cli" check "$img" --json --no)
  local frag_clusters frag_files nfiles
  frag_clusters=$(json "$before" fragmented_clusters)
  frag_files=$(json "$before" fragmented_files)
  nfiles=$(json "$before" files)

  local t0 t1 out
  t0=$(date +%s.%N)
  out=$(/usr/bin/time -f "%M" -o "$work/mem" "$cli" defrag "$img" --json)
  t1=$(date +%s.%N)
  local defrag_s defrag_kb moved_files moved_clusters left moved_bytes
  defrag_s=$(secs "$t0" "$t1")
  defrag_kb=$(cat "$work/mem")
  moved_files=$(json "$out" moved_files)
  moved_clusters=$(json "$out" moved_clusters)
  left=$(json "$out" fragments_left)
  moved_bytes=$((moved_clusters * 4096))
  fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the defrag"; exit 1; }
  check_files "$img" "$img.DATA.list" || { echo "files differ after the defrag"; exit 1; }

  # dd copies as many bytes on the same disk, read from the (cached) image, to the medium.
  head -c "$moved_bytes" "$img" >/dev/null
  t0=$(date +%s.%N)
  dd if="$img" of="$work/copy" bs=1M count=$(((moved_bytes + 1048575) / 1048576)) \
    conv=fdatasync status=none
  t1=$(date +%s.%N)
  local dd_s
  dd_s=$(secs "$t0" "$t1")
  rm -f "$work/copy"

  echo "== $name: $made"
  echo "files on the volume:            $nfiles ($frag_files fragmented, $(mb $((frag_clusters * 4096))) MB in them)"
  echo "moved:                          $moved_files files, $(mb "$moved_bytes") MB; fragments left $left"
  echo "defrag (whole run, with scan):  ${defrag_s}s, $(rate "$moved_bytes" "$defrag_s") MB/s," \
    "$(echo "$defrag_s * 1000 / $moved_files" | bc -l | xargs printf '%.1f') ms per move"
  echo "dd of the same bytes:           ${dd_s}s, $(rate "$moved_bytes" "$dd_s") MB/s"
  echo "data rate, defrag over dd:      $(echo "$dd_s / $defrag_s" | bc -l | xargs printf '%.2f')"
  echo "moved over fragmented bytes:    $(echo "$moved_clusters / $frag_clusters" | bc -l | xargs printf '%.2f')"
  echo "peak memory of the defrag:      ${defrag_kb} KB"

  if [ "$name" = large ]; then
    t0=$(date +%s.%N)
    local eout erase_s erase_kb erased ddw_s
    eout=$(/usr/bin/time -f "%M" -o "$work/mem" "$cli" erase-free "$img" --json)
    t1=$(date +%s.%N)
    erase_s=$(secs "$t0" "$t1")
    erase_kb=$(cat "$work/mem")
    erased=$(json "$eout" erased_bytes)
    t0=$(date +%s.%N)
    dd if=/dev/zero of="$work/zero" bs=1M count=$((erased / 1048576)) conv=fdatasync status=none
    t1=$(date +%s.%N)
    ddw_s=$(secs "$t0" "$t1")
    rm -f "$work/zero"
    fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the erase"; exit 1; }
    check_files "$img" "$img.DATA.list" || { echo "files differ after the erase"; exit 1; }
    echo "erase: $(mb "$erased") MB in ${erase_s}s ($(rate "$erased" "$erase_s") MB/s); dd ${ddw_s}s;" \
      "erase over dd: $(echo "$ddw_s / $erase_s" | bc -l | xargs printf '%.2f'); peak memory ${erase_kb} KB"
  fi
  rm -f "$img" "$img.DATA.list"
}

# Thousands of files of 4 to 200 KB written 16 KB at a time.
run_case small "$small_files" 4 200 16
# Files of 2 to 12 MB written 256 KB at a time.
run_case large "$large_files" 2048 12288 256

# == The desktop program against the command line ==========================================
# The same defrag in the desktop program's window (bench/desktop_defrag_bench: the window
# shown, the map painted cell by cell as a user sees it) and in sorbek-cli, on copies of one
# 512 MB FAT32 volume, alternating three runs each; the medians are compared: window over
# command line, goal at most 1.1. Uses $DISPLAY when set (an X server, say Xvfb with a window
# manager), Qt's offscreen platform otherwise.
# usage (4th argument): the number of files of that volume (default 400)
desktop_files=${4:-400}
desktop_case() {
  local bench=$build/bench/desktop_defrag_bench
  if [ ! -x "$bench" ]; then
    echo "== desktop: $bench not built; skipped"
    return
  fi
  local orig=$work/desktop.orig img=$work/desktop.img platform=offscreen
  [ -n "${DISPLAY:-}" ] && platform=xcb
  mkfs.fat -C -F 32 -s 8 "$orig" 524288 >/dev/null # 512 MB, 4 KB clusters
  local made
  made=$("$frag" make "$orig" "$desktop_files" 16 1600 64 DATA)
  local cli_times=() gui_times=() t0 t1 r
  for r in 1 2 3; do
    cp "$orig" "$img" && sync
    t0=$(date +%s.%N)
    "$cli" defrag "$img" --json >/dev/null
    t1=$(date +%s.%N)
    cli_times+=("$(secs "$t0" "$t1")")
    fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the defrag"; exit 1; }
    cp "$orig" "$img" && sync
    gui_times+=("$(QT_QPA_PLATFORM=$platform "$bench" "$img" 2>/dev/null |
      sed -n 's/^seconds \([0-9.]*\) failed 0.*/\1/p')")
    [ -n "${gui_times[-1]}" ] || { echo "the desktop program's defrag failed"; exit 1; }
    fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the defrag"; exit 1; }
    check_files "$img" "$orig.DATA.list" || { echo "files differ after the defrag"; exit 1; }
  done
  local cli_med gui_med
  cli_med=$(printf '%s\n' "${cli_times[@]}" | sort -n | sed -n 2p)
  gui_med=$(printf '%s\n' "${gui_times[@]}" | sort -n | sed -n 2p)
  echo "== desktop ($platform): $made"
  echo "command line, 3 runs:           ${cli_times[*]} s (median $cli_med)"
  echo "desktop window, 3 runs:         ${gui_times[*]} s (median $gui_med)"
  echo "window over command line:       $(echo "$gui_med / $cli_med" | bc -l | xargs printf '%.2f') (goal <= 1.1)"
  rm -f "$orig" "$img" "$orig.DATA.list"
}
desktop_case
