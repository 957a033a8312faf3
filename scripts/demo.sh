#!/usr/bin/env bash
# Fresh machine to the main job: install, build, then check and defragment drive C: of the
# default machine (made on first use in the user's data folder), with the drive map before
# and after as PNG files in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p out
cli=build/release/sorbek-cli
"$cli" machine show
echo
"$cli" check C: --png out/before.png
echo
"$cli" defrag C: --png out/after.png
echo
echo "Drive maps: out/before.png, out/after.png. The desktop program: build/release/sorbek"
