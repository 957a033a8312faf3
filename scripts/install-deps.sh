#!/usr/bin/env bash
# Installs what Sorbek needs to build and test, from Debian's packages.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
      dosfstools mtools fdisk qt6-base-dev libgl-dev libpng-dev time)
# JSON output of the command line.
pkgs+=(nlohmann-json3-dev)
# GPT partition tables (libblkid); GPT disks for the tests are made with sgdisk.
pkgs+=(libblkid-dev gdisk)
# Readers of the Recycle Bin, URL cache and shell link files the tests check against.
pkgs+=(rifiuti2 libmsiecf-utils liblnk-utils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
