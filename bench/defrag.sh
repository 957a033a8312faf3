#!/usr/bin/env bash
# The defragmenter against dd on the same disk, and against itself with the device flushes
# turned off, all in the same run:
#   - defrag data rate over dd copying the same number of bytes with conv=fdatasync;
#   - device flushes (fdatasync and fsync, counted by the preloaded bench/sync_shim) per
#     moved file;
#   - the same defrag of a copy of the same volume with the flushes skipped (the shim's
#     test-only switch): time with flushes over time without (and over time without plus
#     a final sync, which writes what the skipped flushes left in the page cache);
#   - bytes moved over the bytes of the files that had to move (the fragmented ones);
#   - erasing the free space over dd writing as many bytes with conv=fdatasync;
#   - peak memory of each run.
# Volumes (FAT32, 4 KB clusters):
#   small  2.1 GB, thousands of files of 4 to 200 KB written 16 KB at a time round-robin
#          through the machine's FAT file system (bench/fragment_bench), every fifth deleted;
#   sd     a 2 GiB SD card of 7,202 files of 2 to 64 KiB, four in five in pieces, written
#          with mtools (bench/make_sdcard.sh);
#   large  2.1 GB, files of 2 to 12 MB written 256 KB at a time;
#   512mb  512 MB, 400 files of 16 KB to 1.6 MB written 64 KB at a time: the whole defrag
#          against the same defrag with the flushes off.
# After every run fsck.fat -n must be clean and sampled files must read back right with
# mtools. The machine's load average is printed beside each case: the figures are only as
# good as the machine was quiet.
# usage: bench/defrag.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES] [DESKTOP_FILES] [SD_FILES]
# environment: BENCH_CASES, the cases to run (default "small sd 512mb large desktop");
#              BENCH_ROUNDS, rounds per case whose medians are compared (default 3).
set -euo pipefail
cases=" ${BENCH_CASES:-small sd 512mb large desktop} "
rounds=${BENCH_ROUNDS:-3}
wanted() { [[ $cases == *" $1 "* ]]; }
build=${1:-build/release}
small_files=${2:-3000}
large_files=${3:-160}
desktop_files=${4:-400}
sd_files=${5:-7202}
cli=$build/sorbek-cli
frag=$build/bench/fragment_bench
shim=$(realpath "$build/bench/libsync_shim.so")
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/var/tmp}/sorbek-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
json() { echo "$1" | tr -d '\n ' | sed "s/.*\"$2\":{[^}[]*\"$3\":\([0-9]*\).*/\1/"; }
json1() { echo "$1" | tr -d '\n ' | sed "s/.*\"$2\":\([0-9]*\).*/\1/"; }
secs() { echo "$2 - $1" | bc -l; }
mb() { echo "$1 / 1048576" | bc -l | xargs printf '%.1f'; }
rate() { echo "$1 / $2 / 1048576" | bc -l | xargs printf '%.1f'; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.3f'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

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

# One defrag of a copy of ORIG through the flush counter; SYNC=off skips the flushes.
# Sets: t_defrag, out, flushes, peak_kb.
defrag_once() {
  local orig=$1 img=$2 sync=$3 t0 t1
  cp --sparse=always "$orig" "$img"
  sync
  t0=$(date +%s.%N)
  # Preloaded into the defrag only: /usr/bin/time would write its own count at exit.
  out=$(/usr/bin/time -f "%M" -o "$work/mem" env LD_PRELOAD="$shim" SORBEK_BENCH_SYNC="$sync" \
    SORBEK_BENCH_SYNC_COUNT="$work/flushes" "$cli" defrag "$img" --json)
  t1=$(date +%s.%N)
  t_defrag=$(secs "$t0" "$t1")
  flushes=$(cat "$work/flushes")
  peak_kb=$(cat "$work/mem")
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# name orig list: the defrag with flushes, the same without, dd of the same bytes; $rounds
# rounds of the three, alternating, and the ratios of the medians (one round alone swings
# with whatever else the disk is doing).
measure() {
  local name=$1 orig=$2 list=$3 img=$work/$1.img
  local before frag_clusters frag_files nfiles
  before=$("$cli" check "$orig" --json --no)
  frag_clusters=$(json1 "$before" fragmented_clusters)
  frag_files=$(json1 "$before" fragmented_files)
  nfiles=$(json1 "$before" files)

  local load_before
  load_before=$(load)
  local ons=() offs=() syncs=() dds=() r t0 t1
  local flushes_on kb_on moved_files moved_bytes left
  for ((r = 1; r <= rounds; r++)); do
    defrag_once "$orig" "$img" on
    ons+=("$t_defrag")
    fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the defrag"; exit 1; }
    if [ "$r" = 1 ]; then
      flushes_on=$flushes kb_on=$peak_kb
      moved_files=$(json "$out" moved files)
      moved_bytes=$(json "$out" moved bytes)
      left=$(json1 "$out" fragments_left)
      check_files "$img" "$list" || { echo "files differ after the defrag"; exit 1; }
    fi

    defrag_once "$orig" "$work/off.img" off
    offs+=("$t_defrag")
    t0=$(date +%s.%N)
    sync
    t1=$(date +%s.%N)
    syncs+=("$(secs "$t0" "$t1")")
    [ "$(json "$out" moved files)" = "$moved_files" ] ||
      { echo "the run without flushes moved other files"; exit 1; }
    fsck.fat -n "$work/off.img" >/dev/null || { echo "fsck.fat found damage after the defrag"; exit 1; }
    rm -f "$work/off.img"

    # dd copies as many bytes on the same disk, read from the (cached) image, to the medium.
    head -c "$moved_bytes" "$img" >/dev/null
    t0=$(date +%s.%N)
    dd if="$img" of="$work/copy" bs=1M count=$(((moved_bytes + 1048575) / 1048576)) \
      conv=fdatasync status=none
    t1=$(date +%s.%N)
    dds+=("$(secs "$t0" "$t1")")
    rm -f "$work/copy"
  done
  local t_on t_off t_sync dd_s
  t_on=$(median "${ons[@]}")
  t_off=$(median "${offs[@]}")
  t_sync=$(median "${syncs[@]}")
  dd_s=$(median "${dds[@]}")

  echo "== $name (load average $load_before before, $(load) after; medians of $rounds rounds)"
  echo "files on the volume:            $nfiles ($frag_files fragmented, $(mb $((frag_clusters * 4096))) MB in them)"
  echo "moved:                          $moved_files files, $(mb "$moved_bytes") MB; fragments left $left"
  echo "defrag (whole run, with scan):  ${t_on}s, $(rate "$moved_bytes" "$t_on") MB/s," \
    "$(echo "$t_on * 1000 / $moved_files" | bc -l | xargs printf '%.2f') ms per move; peak memory $kb_on KB"
  echo "  each round:                   ${ons[*]}"
  echo "device flushes:                 $flushes_on, $(ratio "$flushes_on" "$moved_files") per moved file"
  echo "same defrag, flushes off:       ${t_off}s (+ final sync ${t_sync}s)"
  echo "  each round:                   ${offs[*]} (syncs ${syncs[*]})"
  echo "flushes on over off:            $(ratio "$t_on" "$t_off")" \
    "(over off with the final sync: $(ratio "$t_on" "$(echo "$t_off + $t_sync" | bc -l)"))"
  echo "dd of the same bytes:           ${dd_s}s, $(rate "$moved_bytes" "$dd_s") MB/s"
  echo "  each round:                   ${dds[*]}"
  echo "data rate, defrag over dd:      $(ratio "$dd_s" "$t_on")"
  echo "moved over fragmented bytes:    $(ratio $((moved_bytes / 4096)) "$frag_clusters")"
}

# name files min_kb max_kb chunk_kb [size_kib]: a volume written by fragment_bench.
make_volume() {
  local img=$work/$1.orig kib=${6:-2150000}
  mkfs.fat -C -F 32 -s 8 "$img" "$kib" >/dev/null # 4 KB clusters
  "$frag" make "$img" "$2" "$3" "$4" "$5" DATA >/dev/null
  sync
}

# Thousands of files of 4 to 200 KB written 16 KB at a time.
if wanted small; then
  make_volume small "$small_files" 4 200 16
  measure small "$work/small.orig" "$work/small.orig.DATA.list"
  rm -f "$work/small.orig" "$work/small.img"
fi

# The SD card.
if wanted sd; then
  bash "$here/make_sdcard.sh" "$build" "$work/sd.orig" "$sd_files"
  sync
  measure sd "$work/sd.orig" "$work/sd.orig.list"
  rm -f "$work/sd.orig" "$work/sd.img"
fi

# 512 MB, the whole defrag against the same defrag with the flushes off.
if wanted 512mb; then
  make_volume 512mb 400 16 1600 64 524288
  measure 512mb "$work/512mb.orig" "$work/512mb.orig.DATA.list"
  rm -f "$work/512mb.orig" "$work/512mb.img"
fi

# Files of 2 to 12 MB written 256 KB at a time; then the erase of the free space.
if wanted large; then
  make_volume large "$large_files" 2048 12288 256
  measure large "$work/large.orig" "$work/large.orig.DATA.list"
  img=$work/large.img
  t0=$(date +%s.%N)
  eout=$(/usr/bin/time -f "%M" -o "$work/mem" "$cli" erase-free "$img" --json)
  t1=$(date +%s.%N)
  erase_s=$(secs "$t0" "$t1")
  erase_kb=$(cat "$work/mem")
  erased=$(json1 "$eout" erased_bytes)
  t0=$(date +%s.%N)
  dd if=/dev/zero of="$work/zero" bs=1M count=$((erased / 1048576)) conv=fdatasync status=none
  t1=$(date +%s.%N)
  ddw_s=$(secs "$t0" "$t1")
  rm -f "$work/zero"
  fsck.fat -n "$img" >/dev/null || { echo "fsck.fat found damage after the erase"; exit 1; }
  check_files "$img" "$work/large.orig.DATA.list" || { echo "files differ after the erase"; exit 1; }
  echo "erase: $(mb "$erased") MB in ${erase_s}s ($(rate "$erased" "$erase_s") MB/s); dd ${ddw_s}s;" \
    "erase over dd: $(ratio "$ddw_s" "$erase_s"); peak memory ${erase_kb} KB"
  rm -f "$work/large.orig" "$img"
fi

# == The desktop program against the command line ==========================================
# The same defrag in the desktop program's window (bench/desktop_defrag_bench: the window
# shown, the map painted cell by cell as a user sees it) and in sorbek-cli, on copies of one
# 512 MB FAT32 volume, alternating three runs each; the medians are compared: window over
# command line, goal at most 1.1. Uses $DISPLAY when set (an X server, say Xvfb with a window
# manager), Qt's offscreen platform otherwise.
# (4th argument: the number of files of that volume, default 400)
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
if wanted desktop; then desktop_case; fi
