#!/bin/sh
# Shows pmplaylist at work on its built-in sample library: a genre playlist with a cap per artist,
# a playlist around a seed track, and "more like this".
#   scripts/demo.sh path/to/pmplaylist
set -eu
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/pmplaylist" >&2
  exit 2
fi
tool=$1

run() {
  printf '\n$ pmplaylist'
  for arg in "$@"; do
    case $arg in
      *" "*|*"'"*) printf ' "%s"' "$arg" ;;
      *) printf ' %s' "$arg" ;;
    esac
  done
  printf '\n\n'
  "$tool" "$@"
}

echo "pmplaylist on the sample library (869 tracks of 97 albums; see data/sample/README.md)"

echo
echo "1. Rock of the 1990s, one track per artist, in random order:"
run generate "GENERATE PLAYLIST WHERE PM_Genre == 'Rock' AND PM_Era >= 1990 AND PM_Era <= 1999 ORDER RAND(100, 7) LIMIT 12 RESULTS, 1 PER PM_ArtistName"

echo
echo "2. Around a seed track: genres like its genre, ranked by how close tempo and era are:"
run show t2003
run generate --seed t2003 "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED ORDER PM_Tempo LIKE SEED + PM_Era LIKE SEED LIMIT 10 RESULTS, 1 PER PM_ArtistName"

echo
echo "3. More like this, from a Miles Davis track, at most 10 tracks and one per artist:"
run like --seed t1902 --max-tracks 10 --per-artist 1
