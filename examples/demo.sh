#!/usr/bin/env bash
# Runs the program on a fresh copy of the examples and shows what it changed.
set -euo pipefail
bin=${1:-build/Tauschwerk}
here=$(cd "$(dirname "$0")" && pwd)
demo=$(pwd)/demo
rm -rf "$demo"
mkdir -p "$demo"
cp "$here"/brief-*.txt "$here"/notiz.md "$demo"/

echo "Liste ($(dirname "$bin")/Tauschwerk.dat):"
cat "$(dirname "$bin")/Tauschwerk.dat"
echo
status=0
"$bin" "$demo/*.txt" </dev/null || status=$?
printf '\n\nExit-Code: %s\n' "$status"

# Each file as text, in its own encoding shown as UTF-8, next to the original.
show() {
  case "$1" in
    *utf16*) iconv -f UTF-16 -t UTF-8 "$1" ;;
    *ansi*) iconv -f WINDOWS-1252 -t UTF-8 "$1" ;;
    *) cat "$1" ;;
  esac | sed 's/\r$/ [CR LF]/'
}
for f in "$demo"/*; do
  name=$(basename "$f")
  if cmp -s "$f" "$here/$name"; then
    printf '\n== %s: unverändert\n' "$name"
  else
    printf '\n== %s: vorher\n' "$name"
    show "$here/$name"
    printf -- '-- %s: nachher\n' "$name"
    show "$f"
  fi
done
