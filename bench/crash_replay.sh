#!/usr/bin/env bash
# The long power-cut and kill replays of the crash tests (CI runs them short): every
# barrier-separated group of writes of each run in turn, then random cuts, POINTS states
# per run; each state is checked with fsck.fat -n and every file is read back with mtools.
# Prints the states tried and how many lost a file, per FAT type, for packing runs, for runs
# of batched moves and for the swapfile setup's steps (their file-system writes included),
# then for the writers of the machine's file-system layer: renames, moves and copies, the
# Recycle Bin, lost-chain conversion.
# usage: bench/crash_replay.sh [BUILD_DIR] [POINTS] [SEED]
set -euo pipefail
build=${1:-build/release}
points=${2:-300}
seed=${3:-1}
export SORBEK_CRASH_POINTS=$points SORBEK_CRASH_SEED=$seed
# Every state is a whole image written and read back: in memory when there is room.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
"$build/tests/optimizer/optimizer_tests" \
  --gtest_filter='*PackingPowerCut*:*PackingKilled*:*PowerCut*:*KilledRun*:*SwapPowerCut*' 2>&1 |
  grep -E '^(FAT[0-9]+|\[  (PASSED|FAILED) )|Failure' || true
for run in "fatfs/fatfs_tests *RenameCopyCut*" \
  "shell/shell_tests *EveryCutLeavesEachFileWhereItWasOrInTheBin*" \
  "analysis/analysis_tests *EveryCutLeavesAChainLostOrItsWholeFile*"; do
  set -- $run
  "$build/tests/$1" --gtest_filter="$2" 2>&1 |
    grep -E '^(CUTS |\[  (PASSED|FAILED) )|Failure' || true
done
