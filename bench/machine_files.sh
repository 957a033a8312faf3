#!/usr/bin/env bash
# The machine folder's files at scale: a registry key with many subkeys read by `tune show`,
# a running state with many windows read by `machine show` and closed by `close-apps`, and
# a restart with many Run entries. Each is timed at N and 4N entries: work that grows with
# the entries gives a ratio near 4, work that grows with their square near 16.
# usage: bench/machine_files.sh [BUILD_DIR] [N]
set -euo pipefail
build=${1:-build/release}
n=${2:-20000}
cli=$build/sorbek-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# A fresh machine with `count` sibling keys, windows and Run entries.
machine() {
  local dir=$1 count=$2
  "$cli" machine init "$dir" >/dev/null
  awk -v n="$count" 'BEGIN {
    for (i = 0; i < n; i++) printf "[HKEY_LOCAL_MACHINE\\Software\\Bench\\Key%07d]\r\n\r\n", i
  }' >>"$dir/registry.reg"
  awk -v n="$count" 'BEGIN {
    for (i = 0; i < n; i++) {
      printf "process %d \"C:\\WINDOWS\\NOTEPAD.EXE\"\n", 1000 + i
      printf "window 0x%08X %d now shown \"Note %d - Notepad\"\n", 65536 + i, 1000 + i, i
    }
  }' >>"$dir/running.txt"
}

# Run entries go in after the windows closed: a restart with `count` of them.
run_entries() {
  local dir=$1 count=$2
  awk -v n="$count" 'BEGIN {
    printf "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
    for (i = 0; i < n; i++) printf "\"Note%07d\"=\"C:\\\\WINDOWS\\\\NOTEPAD.EXE\"\r\n", i
    printf "\r\n"
  }' >>"$dir/registry.reg"
}

report() {
  local what=$1 small=$2 large=$3
  printf '%-34s %8.3fs %8.3fs  ratio %5.1f\n' "$what" "$small" "$large" \
    "$(echo "$large / $small" | bc -l)"
}

machine "$work/a" "$n"
machine "$work/b" $((n * 4))
echo "entries: $n and $((n * 4))"
report "tune show (sibling keys)" "$(seconds "$cli" tune show --machine "$work/a")" \
  "$(seconds "$cli" tune show --machine "$work/b")"
report "machine show (windows)" "$(seconds "$cli" machine show --machine "$work/a")" \
  "$(seconds "$cli" machine show --machine "$work/b")"
report "close-apps (windows)" "$(seconds "$cli" close-apps --machine "$work/a")" \
  "$(seconds "$cli" close-apps --machine "$work/b")"
small=$((n / 10))
run_entries "$work/a" "$small"
run_entries "$work/b" $((small * 4))
report "machine restart ($small/$((small * 4)) Run)" \
  "$(seconds "$cli" machine restart --machine "$work/a")" \
  "$(seconds "$cli" machine restart --machine "$work/b")"
