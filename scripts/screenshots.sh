#!/usr/bin/env bash
# Makes the README's pictures again: the window in Swedish and in English
# and the preview beside it (under a virtual X server), and a photo before
# and after framing with the project's own command line.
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

# The preview beside the English window, typed in as a user would: a photo
# large enough to be shown reduced (the rose of the photo below, six times
# its size), thickness 12, distinctness 60, then Ctrl+P. The two windows are
# taken one by one and put side by side as they stand on the screen.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
convert tests/data/jpeg/libjpeg-turbo/testorig.jpg -filter Lanczos -resize 600% -quality 92 "$work/rose.jpg"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  cd "$2" && "$1" /ENGLISH &
  pid=$!
  main="$(xdotool search --sync --name "^Velmorin 1.0$" | head -n 1)"
  xdotool windowfocus --sync "$main"
  xdotool type --delay 5 rose.jpg                 # the file-name field has the focus
  xdotool key Tab Tab ctrl+a && xdotool type 12   # frame thickness
  xdotool key Tab ctrl+a && xdotool type 60       # frame distinctness
  xdotool key ctrl+p
  preview="$(xdotool search --sync --name "^Preview - Velmorin 1.0$" | head -n 1)"
  sleep 2                                          # the picture and its corner
  import -window "$main" "$2/main.png"
  import -window "$preview" "$2/preview.png"
  kill $pid' _ "$PWD/build/default/app/velmora" "$work"
convert "$work/main.png" \( "$work/preview.png" -background none -gravity west -splice 8x0 \) \
  -background none -gravity north +append docs/preview-en.png

photo=tests/data/jpeg/libjpeg-turbo/testorig.jpg
cp "$photo" docs/before.jpg
build/default/cli/velmora-frame -q -t 12 -d 60 -s 50 docs/before.jpg docs/after.jpg
echo "written: docs/window-sv.png docs/window-en.png docs/preview-en.png docs/before.jpg docs/after.jpg"
