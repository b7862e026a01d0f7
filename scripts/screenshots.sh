#!/usr/bin/env bash
# Remakes the README's screenshots (docs/screenshots/*.png) from the real
# programs under Xvfb, through ./run --headless.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs/screenshots
for prog in game_textured game_sound sphere_demo; do
    ./run --headless "$prog"
    cp "build/screenshots/$prog.png" "docs/screenshots/$prog.png"
done
echo "Screenshots in docs/screenshots/"
