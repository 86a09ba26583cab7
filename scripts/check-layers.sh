#!/usr/bin/env bash
# Keeps the tree's shape: every #include in the product code points down
# through the layers, never up and never sideways between siblings.
#
#   app/ cli/          -> core/*
#   core/job/          -> core/framing core/imagefiles core/bitmap core/support
#   core/framing/      -> core/bitmap core/support
#   core/imagefiles/   -> core/bitmap core/support
#   core/bitmap/       -> core/support
#   core/support/      -> (Qt Core only)
#
# A file may always include files of its own folder. Exits 1 and names every
# offending line when the shape is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {  # allowed LAYER TARGET
  case "$1" in
    app|cli) [[ "$2" == core/* ]] ;;
    core/job) [[ "$2" =~ ^core/(framing|imagefiles|bitmap|support)$ ]] ;;
    core/framing|core/imagefiles) [[ "$2" =~ ^core/(bitmap|support)$ ]] ;;
    core/bitmap) [[ "$2" == core/support ]] ;;
    *) return 1 ;;
  esac
}

layer_of() {  # the layer a repository path belongs to
  case "$1" in
    app/*) echo app ;;
    cli/*) echo cli ;;
    core/*/*) local rest="${1#core/}"; echo "core/${rest%%/*}" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  from="$(layer_of "$file")"
  [[ -z "$from" ]] && continue
  while IFS=: read -r line target; do
    to="$(layer_of "$target")"
    [[ -z "$to" || "$to" == "$from" ]] && continue
    if ! allowed "$from" "$to"; then
      echo "$file:$line: includes $target ($from must not use $to)" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find app cli core -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [[ $status -ne 0 ]]; then
  echo "check-layers: an include points up or sideways; move the code down or the caller up" >&2
fi
exit $status
