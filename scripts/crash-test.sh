#!/bin/bash
# Crash safety at scale: kills the library's writer (tests/crash_probe) and the tool's
# import at random moments, N times in all (default 100), taking turns, over one store. After each
# kill the store must pass its check, every collection must load as its old or its new version,
# and the titles the tool shows must be those of the version stored. Prints the counts at the end;
# exits 1 at the first kill that leaves anything else, keeping the store for a look.
#
#   scripts/crash-test.sh [N]
#
# Not part of scripts/test.sh: N = 1000 takes some minutes. Uses the default build.
set -eu
cd "$(dirname "$0")/.."
runs=${1:-100}
cmake --preset default >/dev/null
cmake --build --preset default --target pmplaylist crash_probe >/dev/null
tool=$PWD/build/default/cli/pmplaylist
probe=$PWD/build/default/tests/crash_probe
work=$(mktemp -d "${TMPDIR:-/tmp}/pmlib-crash-XXXXXX")
store=$work/store
mkdir -p "$store"

fail() {
  echo "crash-test: kill $run: $*" >&2
  echo "crash-test: the store is kept in $store" >&2
  exit 1
}

# Milliseconds since the epoch, and a pause of that many milliseconds.
now_ms() { date +%s%3N; }
pause_ms() { sleep "$(awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }')"; }
# A random number from 0 to $1 - 1 (bash's RANDOM has 15 bits).
random_below() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }

# The tool's two versions of one library: version A holds 3,000 tracks titled "A <n>" from 1990,
# version B 3,100 tracks titled "B <n>" from 2000.
make_library() {
  awk -v letter="$1" -v year="$2" -v count="$3" 'BEGIN {
    for (i = 0; i < count; i++)
      printf "{\"ident\": \"t%d\", \"title\": \"%s %d\", \"artist\": \"Artist %d\", \"year\": %d, \"tempo\": %d}\n",
             i, letter, i, i % 40, year, 60 + i % 120
  }' >"$work/$1.jsonl"
}
make_library A 1990 3000
make_library B 2000 3100
declare -A tracks_of=([A]=3000 [B]=3100)

# Which version of the tool's collection the store holds ("none" when none), after checking that
# the store is sound, that the details file is, and that the titles shown are that version's.
tool_version() {
  "$tool" --store "$store" collections check >"$work/check.out" 2>&1 ||
    fail "collections check failed: $(cat "$work/check.out")"
  grep -q ': sound$' "$work/check.out" || fail "the store is not sound: $(cat "$work/check.out")"
  if [ -e "$store/pmplaylist-tracks.qdb" ]; then
    local integrity
    integrity=$(sqlite3 "$store/pmplaylist-tracks.qdb" 'PRAGMA integrity_check')
    [ "$integrity" = ok ] || fail "the track details file is damaged: $integrity"
  fi
  local count
  count=$("$tool" --store "$store" collections list | awk '$1 == "tool" { print $2 }')
  if [ -z "$count" ]; then
    echo none
    return
  fi
  "$tool" --store "$store" generate --collection tool --format json \
    "GENPL ORDER PM_Tempo LIKE 100 LIMIT 40 RESULTS" >"$work/titles.json" ||
    fail "the tool cannot generate from its collection"
  local version
  version=$(/usr/bin/python3 - "$work/titles.json" <<'PY'
import json, sys
items = json.load(open(sys.argv[1]))
letters = {item.get("title", "?").split(" ")[0] for item in items}
years = {item.get("year") for item in items}
if len(letters) == 1 and years in ({1990}, {2000}) and \
        ({"A": 1990, "B": 2000}.get(next(iter(letters))) == next(iter(years))):
    print(next(iter(letters)))
else:
    print("mixed: titles %s, years %s" % (sorted(letters), sorted(years)))
PY
)
  case $version in
    A | B) ;;
    *) fail "the tool shows $version" ;;
  esac
  [ "$count" = "${tracks_of[$version]}" ] ||
    fail "the collection holds $count tracks, version $version has ${tracks_of[$version]}"
  echo "$version"
}

# Nothing but the store files, their logs and the writers' lock is left in the store directory.
check_leftovers() {
  local name
  for name in $(ls -A "$store"); do
    case $name in
      pm_colls.qdb | pm_colls.qdb-wal | pm_colls.qdb-shm) ;;
      pmplaylist-tracks.qdb | pmplaylist-tracks.qdb-wal | pmplaylist-tracks.qdb-shm) ;;
      pmplaylist.lock) ;;
      *) fail "a stray file is left in the store: $name" ;;
    esac
  done
}

# How long a whole import takes here: the kills fall anywhere in it, and a little after.
start=$(now_ms)
"$tool" --store "$store" import "$work/A.jsonl" --collection tool >/dev/null
import_ms=$(($(now_ms) - start))
stored=$(tool_version)
[ "$stored" = A ] || fail "the first import left $stored"

tool_kills=0 tool_old=0 tool_new=0 tool_finished=0
writer_kills=0 writer_old=0 writer_new=0 writer_stores=0
declare -a held=(0 0 0)  # the version of each "Collection c" in the store, 0 for none
first=1
for run in $(seq 1 "$runs"); do
  if [ $((run % 2)) = 1 ]; then
    # The tool imports the other version and is killed somewhere in it.
    new=A
    [ "$stored" = A ] && new=B
    "$tool" --store "$store" import "$work/$new.jsonl" --collection tool >/dev/null 2>&1 &
    pid=$!
    pause_ms "$(random_below $((import_ms * 11 / 10 + 1)))"
    kill -KILL "$pid" 2>/dev/null || true
    if wait "$pid" 2>/dev/null; then status=0; else status=$?; fi
    now=$(tool_version)
    if [ "$status" = 0 ]; then
      [ "$now" = "$new" ] || fail "a finished import left version $now, not $new"
      tool_finished=$((tool_finished + 1))
    else
      [ "$status" = 137 ] || fail "the import failed on its own (exit status $status)"
      tool_kills=$((tool_kills + 1))
      if [ "$now" = "$stored" ]; then
        tool_old=$((tool_old + 1))
      elif [ "$now" = "$new" ]; then
        tool_new=$((tool_new + 1))
      else
        fail "the store holds version $now, neither the old $stored nor the new $new"
      fi
    fi
    stored=$now
  else
    # The library stores version after version of three collections and is killed.
    "$probe" write "$store" "$first" >"$work/writer.out" 2>"$work/writer.err" &
    pid=$!
    pause_ms "$(random_below 400)"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -s "$work/writer.err" ] && fail "the writer failed: $(cat "$work/writer.err")"
    writer_kills=$((writer_kills + 1))
    # Stores it reported are done; the store after the last one reported was in flight.
    declare -a done_=("${held[@]}")
    last_c=2 last_v=$((first - 1))
    while read -r _ c v; do
      done_[$c]=$v
      last_c=$c last_v=$v
      writer_stores=$((writer_stores + 1))
    done <"$work/writer.out"
    flight_c=$(((last_c + 1) % 3))
    flight_v=$last_v
    [ "$flight_c" = 0 ] && flight_v=$((last_v + 1))
    "$probe" check "$store" >"$work/probe.out" 2>"$work/probe.err" ||
      fail "$(cat "$work/probe.err")"
    declare -a found=(0 0 0)
    while read -r c v; do found[$c]=$v; done <"$work/probe.out"
    for c in 0 1 2; do
      if [ "$c" = "$flight_c" ] && [ "${found[$c]}" = "$flight_v" ] &&
        [ "$flight_v" != "${done_[$c]}" ]; then
        writer_new=$((writer_new + 1))
      elif [ "${found[$c]}" = "${done_[$c]}" ]; then
        [ "$c" = "$flight_c" ] && writer_old=$((writer_old + 1))
      else
        fail "Collection $c holds version ${found[$c]}, not the old ${done_[$c]}" \
          "or the one in flight ($flight_v)"
      fi
      held[$c]=${found[$c]}
    done
    first=$((flight_v + 1))
    # The tool's collection is untouched by the other writer.
    now=$(tool_version)
    [ "$now" = "$stored" ] || fail "the library's writer changed the tool's collection"
  fi
  check_leftovers
done

echo "crash-test: $runs kills over one store, an import taking ${import_ms} ms here"
echo "  tool import: $tool_kills killed (the store then held the old version $tool_old times," \
  "the new one $tool_new times), $tool_finished finished before the kill; titles always matched"
echo "  library writer: $writer_kills killed after $writer_stores stores in all (the store in" \
  "flight was found old $writer_old times, new $writer_new times); every collection whole"
rm -rf "$work"
