#!/usr/bin/env bash
# The truly large hostile inputs, too large for the tests: builds the program,
# generates each input in a scratch folder, runs the program on it, checks the
# result byte for byte against what sed or perl make of the same input, and
# prints the wall time and the peak resident memory of each run.
#
#   bash bench/hostile.sh             every case (about two minutes, 4 GB of disk)
#   CASES="1 3" bash bench/hostile.sh only these cases
#
# Settings (environment): TAUSCHWERK (the binary; default: build/Tauschwerk,
# built first), SCRATCH (where the inputs go; default: a fresh folder below
# ${TMPDIR:-/tmp}, removed at the end). A failed check prints FAIL and makes
# the exit code 1.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
ROOT=$PWD
if [[ -z ${TAUSCHWERK:-} ]]; then
  make build >/dev/null || exit 2
  BIN=$ROOT/build/Tauschwerk
else
  BIN=$TAUSCHWERK
fi
CASES=${CASES:-"1 2 3 4 5 6 7"}
if [[ ! -x /usr/bin/time ]]; then
  apt-get install -y time >/dev/null 2>&1 || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
fi
for tool in perl sed cmp; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
SCRATCH=${SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/tw-hostile-XXXXXX")}
trap 'rm -rf "$SCRATCH"' EXIT
export LC_ALL=C
FAILS=0

printf 'S Hallo\nE Servus\n' >"$SCRATCH/l.dat"

# run NAME MASK EXPECTED_EXIT [OPTIONS...]: the program in SCRATCH, timed.
run() {
  local name=$1 mask=$2 want=$3
  shift 3
  local rc
  (cd "$SCRATCH" && /usr/bin/time -v -o "$SCRATCH/time.txt" "$BIN" "$mask" "$@" >"$SCRATCH/out.txt" 2>&1)
  rc=$?
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$SCRATCH/time.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$SCRATCH/time.txt")
  if [[ $rc -ne $want ]]; then
    echo "FAIL $name: exit code $rc, not $want"
    tail -3 "$SCRATCH/out.txt"
    FAILS=$((FAILS + 1))
  fi
  printf '| %s | %s | %s MB |' "$name" "$wall" "$((rss / 1024))"
}

# check FILE EXPECTED: byte for byte, and no temporary file beside it.
check() {
  if cmp -s "$1" "$2"; then
    printf ' ok |\n'
  else
    printf ' FAIL |\n'
    FAILS=$((FAILS + 1))
  fi
  if ls -a "$(dirname "$1")" | grep -q '^\.Tauschwerk-'; then
    echo "FAIL: a temporary file was left beside $1"
    FAILS=$((FAILS + 1))
  fi
}

echo "| input | wall time | peak memory | bytes |"
echo "|---|---:|---:|---|"

for c in $CASES; do
  case $c in
  1) # 200 MB in one line, the text everywhere
    perl -e 'print "Hallo Welt " x 19065018' >"$SCRATCH/a.txt"
    sed 's/Hallo/Servus/g' "$SCRATCH/a.txt" >"$SCRATCH/want"
    printf '\n' >>"$SCRATCH/want"
    run "200 MB without a line end, 19 million occurrences" a.txt 0 -Ll.dat
    check "$SCRATCH/a.txt" "$SCRATCH/want"
    ;;
  2) # 200 MB in one line, the text only at its end: the whole line is searched first
    perl -e 'print "x" x 209715200, "Hallo"' >"$SCRATCH/a.txt"
    perl -e 'print "x" x 209715200, "Servus\n"' >"$SCRATCH/want"
    run "200 MB without a line end, one occurrence at its end" a.txt 0 -Ll.dat
    check "$SCRATCH/a.txt" "$SCRATCH/want"
    ;;
  3) # 1 GB of lines
    perl -e 'print "Hallo, eine Zeile mit etwas Text und Umlauten: \xc3\xa4\xc3\xb6\xc3\xbc.\n" x 18000000' >"$SCRATCH/a.txt"
    sed 's/Hallo/Servus/g' "$SCRATCH/a.txt" >"$SCRATCH/want"
    run "1 GB, 18 million lines, UTF-8" a.txt 0 -Ll.dat
    check "$SCRATCH/a.txt" "$SCRATCH/want"
    ;;
  4) # ten million empty lines
    perl -e 'print "\n" x 10000000, "Hallo"' >"$SCRATCH/a.txt"
    perl -e 'print "\n" x 10000000, "Servus\n"' >"$SCRATCH/want"
    run "10 million empty lines" a.txt 0 -Ll.dat
    check "$SCRATCH/a.txt" "$SCRATCH/want"
    ;;
  5) # 100,000 files in one folder, every hundredth one to change
    mkdir -p "$SCRATCH/many" "$SCRATCH/many-want"
    perl -e 'for $i (0..99999) { my $w = $i % 100 ? "nichts" : "Hallo"; my $n = $i % 100 ? "nichts" : "Servus\n";
      open F, ">", sprintf("%s/many/%06d.txt", $ARGV[0], $i); print F $w; close F;
      open F, ">", sprintf("%s/many-want/%06d.txt", $ARGV[0], $i); print F $n; close F }' "$SCRATCH"
    run "100,000 files in one folder, 1,000 changed" many 0 -Ll.dat
    if diff -r "$SCRATCH/many" "$SCRATCH/many-want" >/dev/null; then printf ' ok |\n'; else
      printf ' FAIL |\n'
      FAILS=$((FAILS + 1))
    fi
    rm -rf "$SCRATCH/many" "$SCRATCH/many-want"
    ;;
  6) # 100,000 pairs over an 800 KB file that holds each of them once: every
    # pair goes over the whole text in its turn, so the time grows with pairs
    # times text
    perl -e 'for $i (0..99999) { printf "S w%06d\nE x%06d\n", $i, $i }' >"$SCRATCH/pairs.dat"
    perl -e 'for $i (0..99999) { printf "w%06d ", $i } print "\n"' >"$SCRATCH/a.txt"
    sed 's/w\([0-9]\{6\}\)/x\1/g' "$SCRATCH/a.txt" >"$SCRATCH/want"
    run "100,000 pairs over 800 KB, each found once" a.txt 0 -Lpairs.dat
    check "$SCRATCH/a.txt" "$SCRATCH/want"
    ;;
  7) # a test run over 210 MB of lines, every 100,000th to change: nothing is
    # written, and the differences are built and let go as the pieces pass
    perl -e 'for $i (0..5999999) { printf "Zeile %08d mit etwas Text %s\n", $i, $i % 100000 == 7 ? "Hallo" : "ohne" }' >"$SCRATCH/a.txt"
    cp "$SCRATCH/a.txt" "$SCRATCH/want"
    run "210 MB of lines, a test run (-T) with 60 changed" a.txt 0 -Ll.dat -T
    if [[ $(grep -c '^+Zeile' "$SCRATCH/out.txt") -ne 60 ]]; then
      echo "FAIL: not the 60 added lines"
      FAILS=$((FAILS + 1))
    fi
    check "$SCRATCH/a.txt" "$SCRATCH/want"
    ;;
  esac
  rm -f "$SCRATCH/a.txt" "$SCRATCH/want"
done

[[ $FAILS -eq 0 ]] || { echo "$FAILS failed"; exit 1; }
