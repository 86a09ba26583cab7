#!/usr/bin/env bash
# Makes the README's pictures again: the window in Swedish and in English
# (under a virtual X server) and a photo before and after framing with the
# project's own command line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --extras
cmake --preset default >/dev/null
cmake --build --preset default --target velmora velmora-frame >/dev/null
mkdir -p docs

shoot() {  # shoot SWITCH OUTPUT
  xvfb-run -a -s "-screen 0 480x600x24" bash -c '
    build/default/app/velmora "$1" &
    pid=$!
    sleep 3
    import -window root -trim +repage "$2"
    kill $pid' _ "$1" "$2"
}
shoot /SWEDISH docs/window-sv.png
shoot /ENGLISH docs/window-en.png

photo=tests/data/jpeg/libjpeg-turbo/testorig.jpg
cp "$photo" docs/before.jpg
build/default/cli/velmora-frame -q -t 12 -d 60 -s 50 docs/before.jpg docs/after.jpg
echo "written: docs/window-sv.png docs/window-en.png docs/before.jpg docs/after.jpg"
