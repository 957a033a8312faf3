#!/usr/bin/env bash
# The long power-cut and kill replays of the optimizer tests (CI runs them short): every
# barrier-separated group of writes of each run in turn, then random cuts, POINTS states
# per FAT type; each state is checked with fsck.fat -n and every file is read back with
# mtools. Prints the states tried and how many lost a file, per FAT type, for packing runs,
# for runs of batched moves and for the swapfile setup's steps (their file-system writes
# included).
# usage: bench/crash_replay.sh [BUILD_DIR] [POINTS] [SEED]
set -euo pipefail
build=${1:-build/release}
points=${2:-300}
seed=${3:-1}
SORBEK_CRASH_POINTS=$points SORBEK_CRASH_SEED=$seed \
  "$build/tests/optimizer/optimizer_tests" \
  --gtest_filter='*PackingPowerCut*:*PackingKilled*:*PowerCut*:*KilledRun*:*SwapPowerCut*' 2>&1 |
  grep -E '^(FAT[0-9]+|\[  (PASSED|FAILED) )|Failure' || true
