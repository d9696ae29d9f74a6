#!/usr/bin/env bash
# End-to-end benchmark: the program against sed, perl and sd on the same files.
#
#   bash bench/peers.sh            run everything (about 10 minutes on 2 cores)
#   RPL=1 bash bench/peers.sh      also run `rpl -R` on W2 once (it takes minutes)
#   SLOWFS=1 bash bench/peers.sh   also run W2 on a file system whose flushes are
#                                  slow (ext4 in a loop device; needs root)
#
# Settings (environment): RUNS (timed runs per tool, default 5), SLOW (a tool
# whose first run takes longer than this many seconds is run only once,
# default 10), TIMEOUT (seconds for that first run, default 300), BENCH_LOCALE
# (the locale every tool runs in, default C.UTF-8), TAUSCHWERK (the binary,
# default build/Tauschwerk), WORKLOADS (the numbers to run, default "1 2 3 4 5";
# a partial run writes its results to bench/work/ instead).
#
# Every tool works on a fresh copy of the same input; restoring it is done by
# hyperfine's --prepare and is not timed. The first run of each tool warms the
# caches and gives its peak resident memory and the files that are checked:
# the program's against what it must write (pairs applied ignoring case, the
# input's line ends and a final one, untouched files not rewritten), the
# peers' against the same replacement with the input's line ends. A failed check prints a
# FAIL line and makes the exit code 1. Results: stdout and
# bench/peers-results.md.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
ROOT=$PWD
BIN=${TAUSCHWERK:-$ROOT/build/Tauschwerk}
WORK=$ROOT/bench/work
DATA=$WORK/data
RUN=$WORK/run
LOG=$WORK/peers.log
RESULTS=$ROOT/bench/peers-results.md
RUNS=${RUNS:-5}
SLOW=${SLOW:-10}
TIMEOUT=${TIMEOUT:-300}
export LC_ALL=${BENCH_LOCALE:-C.UTF-8}

FAILS=0
OUT=""       # the Markdown that goes to stdout and to the results file
START=$(date +%s)
LOAD0=$(cut -d" " -f1-3 /proc/loadavg)

say() { printf '%s\n' "$*" >&2; }
emit() { OUT+="$*"$'\n'; printf '%s\n' "$*"; }
fail() {
	FAILS=$((FAILS + 1))
	printf 'FAIL %s\n' "$*"
	FAILURES+="- FAIL $*"$'\n'
}
FAILURES=""

SLOWMNT=$WORK/slowfs
cleanup() {
	rm -rf "$RUN"
	if mountpoint -q "$SLOWMNT" 2>/dev/null; then umount "$SLOWMNT"; fi
	rm -f "$WORK/slowfs.img"
}
trap cleanup EXIT

mkdir -p "$WORK"

# want N: workload N is among WORKLOADS.
WORKLOADS=${WORKLOADS:-1 2 3 4 5}
want() { [[ " $WORKLOADS " == *" $1 "* ]]; }

# --- tools -----------------------------------------------------------------
# Only what the chosen workloads use: sd for W1 and W4, ripgrep for W2, rpl
# only when asked for.
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
if want 1 || want 4; then command -v sd >/dev/null || need+=(sd); fi
if [ "${RPL:-0}" = 1 ]; then command -v rpl >/dev/null || need+=(rpl); fi
if want 2; then command -v rg >/dev/null || need+=(ripgrep); fi
[ -x /usr/bin/time ] || need+=(time)
command -v perl >/dev/null || need+=(perl)
if ((${#need[@]})); then
	say "installing: ${need[*]}"
	export DEBIAN_FRONTEND=noninteractive
	if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${need[@]}"; } >"$WORK/apt.log" 2>&1; then
		say "apt-get failed, see $WORK/apt.log"
		exit 2
	fi
	rm -f "$WORK/apt.log"
fi

# --- the program -------------------------------------------------------------
if [ ! -x "$BIN" ]; then
	say "building the program"
	make build >"$WORK/build.log" 2>&1 || say "build failed, see $WORK/build.log"
fi

rm -rf "$RUN"
mkdir -p "$RUN"
: >"$LOG"

# The program counts as ready when it rewrites a small file that needs a
# change (whether correctly is for the checks below); until the whole job works
# it only prints its banner and its column stays empty.
PROG=0
if [ -x "$BIN" ]; then
	mkdir -p "$RUN/probe"
	printf 'Hallo Welt\n' >"$RUN/probe/a.txt"
	printf 'S hallo\nE Servus\n' >"$RUN/probe/list.dat"
	"$BIN" "$RUN/probe/*.txt" -L"$RUN/probe/list.dat" </dev/null >/dev/null 2>&1
	if ! printf 'Hallo Welt\n' | cmp -s - "$RUN/probe/a.txt"; then PROG=1; fi
	rm -rf "$RUN/probe"
fi
((PROG)) || say "the program is not ready (no replacement done): its column is missing"

# --- workloads -----------------------------------------------------------------
stamp=$(cksum <"$ROOT/bench/peers-gen.pl")
if [ "$(cat "$DATA/.complete" 2>/dev/null)" != "$stamp" ]; then
	say "generating the workloads under $DATA"
	rm -rf "$DATA"
	perl "$ROOT/bench/peers-gen.pl" "$DATA" || {
		say "generating failed"
		exit 2
	}
	printf '%s\n' "$stamp" >"$DATA/.complete"
fi

# The pairs of a list file as "search<TAB>replacement" lines.
pairs() { perl -ne 'chomp; if (/^S (.*)/) { $s = $1 } elsif (/^E (.*)/) { print "$s\t$1\n" }' "$1"; }
# sed -e arguments and a perl program for the pairs (the texts hold no regex
# characters).
sed_args() { pairs "$1" | while IFS=$'\t' read -r s e; do printf -- "-e 's/%s/%s/gI' " "$s" "$e"; done; }
perl_prog() { pairs "$1" | while IFS=$'\t' read -r s e; do printf 's/%s/%s/gi; ' "$s" "$e"; done; }

# --- measuring -----------------------------------------------------------------
# measure KEY PREPARE COMMAND: the first run (after PREPARE) is timed, with its
# peak RSS; if it is slower than SLOW seconds it is the result, otherwise
# hyperfine times RUNS more runs and gives the median. Sets T[KEY], N[KEY],
# RSS[KEY] (KB) and RC[KEY].
declare -A T N RSS RC
measure() {
	local key=$1 prep=$2 cmd=$3 t0 t1 rc
	say "  $key"
	sh -c "$prep" || {
		say "prepare failed: $prep"
		exit 2
	}
	t0=$(date +%s.%N)
	timeout "$TIMEOUT" /usr/bin/time -f %M -o "$RUN/rss" sh -c "$cmd" </dev/null >>"$LOG" 2>&1
	rc=$?
	t1=$(date +%s.%N)
	RC[$key]=$rc
	RSS[$key]=$(tail -n 1 "$RUN/rss" 2>/dev/null)
	if [ "$rc" = 124 ]; then
		T[$key]=">$TIMEOUT"
		N[$key]=0
		return
	fi
	local first
	first=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
	if awk -v f="$first" -v s="$SLOW" 'BEGIN { exit !(f > s) }' || [ "$RUNS" -le 1 ]; then
		T[$key]=$first
		N[$key]=1
		return
	fi
	if ! hyperfine --style basic -i --runs "$RUNS" --prepare "$prep" \
		--export-json "$RUN/h.json" "$cmd" >>"$LOG" 2>&1; then
		T[$key]=error
		N[$key]=0
		return
	fi
	T[$key]=$(perl -MJSON::PP -0777 -ne 'printf "%.3f", decode_json($_)->{results}[0]{median}' "$RUN/h.json")
	N[$key]=$RUNS
}

# check KEY ACTUAL EXPECTED: files or trees must be byte-identical.
declare -A OK
check() {
	local key=$1 actual=$2 expected=$3
	if [ "${RC[$key]}" = 124 ]; then
		OK[$key]="timeout"
		return
	fi
	if [ -d "$expected" ]; then
		local n
		n=$(diff -rq "$actual" "$expected" 2>&1 | wc -l)
		if [ "$n" -eq 0 ]; then OK[$key]=ok; else
			OK[$key]="FAIL ($n files differ)"
			fail "$key: $n files differ from $expected"
		fi
	elif cmp -s "$actual" "$expected"; then
		OK[$key]=ok
	else
		OK[$key]=FAIL
		fail "$key: $actual differs from $expected"
	fi
}

# unchanged KEY PATH COUNT: exactly COUNT files under PATH may have been
# rewritten (the inputs carry a time stamp of 2000-01-01).
unchanged() {
	local key=$1 path=$2 want=$3 got
	got=$(find "$path" -type f -newermt '2000-01-02' | wc -l)
	if [ "$got" -ne "$want" ]; then
		OK[$key]="FAIL (rewrote $got files, $want changed)"
		fail "$key: $got files rewritten under $path, only $want have a match"
	fi
}

# prog_rc KEY: the program's first run must have ended, with exit code 0.
prog_rc() {
	if [ "${RC[$1]}" = 124 ]; then
		fail "$1: no result within $TIMEOUT s"
		return
	fi
	if [ "${RC[$1]}" != 0 ] && [ "${RC[$1]}" != 124 ]; then
		fail "$1: exit code ${RC[$1]}"
		OK[$1]="FAIL (exit code ${RC[$1]})"
	fi
}

# prog_run KEY PREPARE COMMAND ACTUAL EXPECTED: the program measured, its exit
# code and its files checked.
prog_run() {
	measure "$1" "$2" "$3"
	prog_rc "$1"
	check "$1" "$4" "$5"
}

# --- tables --------------------------------------------------------------------
# table TITLE INPUT_BYTES PROG_KEY PEER_KEYS... (a key is "key|label"); a key
# with the label "limit" is shown but not counted among the peers.
mb() { awk -v k="$1" 'BEGIN { if (k == "") print "—"; else printf "%.1f", k / 1024 }'; }
table() {
	local title=$1 bytes=$2 prog=$3
	shift 3
	emit ""
	emit "### $title"
	emit ""
	emit "| tool | median s | runs | program / tool | peak RSS MB | RSS / input | check |"
	emit "|---|---:|---:|---:|---:|---:|---|"
	local rows=("$prog|Tauschwerk" "$@") best="" bestlabel="" e key label t ratio rss rel
	for e in "$@"; do
		key=${e%%|*} label=${e#*|}
		[[ $label == limit:* ]] && continue
		t=${T[$key]:-}
		[[ $t =~ ^[0-9.]+$ ]] || continue
		if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
			best=$t bestlabel=$label
		fi
	done
	for e in "${rows[@]}"; do
		key=${e%%|*} label=${e#*|}
		label=${label#limit:}
		if [ "$key" = "$prog" ] && ! ((PROG)); then
			emit "| $label | — | — | — | — | — | column missing: the program is not ready |"
			continue
		fi
		t=${T[$key]:-—}
		ratio="—"
		if ((PROG)) && [ "$key" != "$prog" ] && [[ $t =~ ^[0-9.]+$ ]] && [[ ${T[$prog]:-} =~ ^[0-9.]+$ ]]; then
			ratio=$(awk -v p="${T[$prog]}" -v q="$t" 'BEGIN { printf "%.2f", p / q }')
		fi
		rss=$(mb "${RSS[$key]:-}")
		rel="—"
		if [ -n "${RSS[$key]:-}" ] && [ "$bytes" -gt 0 ]; then
			rel=$(awk -v k="${RSS[$key]}" -v b="$bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')
		fi
		emit "| $label | $t | ${N[$key]:-—} | $ratio | $rss | $rel | ${OK[$key]:-—} |"
	done
	emit ""
	if ((PROG)) && [ -n "$best" ] && [[ ${T[$prog]:-} =~ ^[0-9.]+$ ]]; then
		emit "Program / fastest peer ($bestlabel): **$(awk -v p="${T[$prog]}" -v q="$best" 'BEGIN { printf "%.2f", p / q }')**"
	elif [ -n "$best" ]; then
		emit "Fastest peer: $bestlabel, $best s (program column missing)"
	fi
}

size() { stat -c %s "$1"; }

# flush_cost DIR: seconds one write, flush and rename of a 4 KB file takes in
# DIR, one file after the other (the median of three rounds of 200 files).
flush_cost() {
	perl -MIO::Handle -MTime::HiRes=time -e '
		my ($d) = @ARGV; my @r;
		for my $round (1 .. 3) {
			my $t = time;
			for my $i (1 .. 200) {
				open(my $f, ">", "$d/.t$i") or die "$d: $!\n";
				print $f "x" x 4096; $f->flush; $f->sync or die "sync: $!\n"; close $f;
				rename("$d/.t$i", "$d/.f$i") or die "rename: $!\n";
			}
			push @r, (time - $t) / 200;
			unlink glob("$d/.f*");
		}
		@r = sort { $a <=> $b } @r; printf "%.6f\n", $r[1];' "$1"
}

# --- W1: one 100 MB UTF-8 file ---------------------------------------------------
if want 1; then
	say "W1"
	W1=$DATA/w1/input.txt
	C1=$RUN/w1.txt
	P1="rm -f '$C1' && cp '$W1' '$C1'"
	if ((PROG)); then
		prog_run w1.prog "$P1" "'$BIN' '$C1' -L'$DATA/w1/list.dat' </dev/null >/dev/null" "$C1" "$DATA/ref/w1.prog"
	fi
	measure w1.sed "$P1" "sed -i 's/hallo/Servus/gI' '$C1'"
	check w1.sed "$C1" "$DATA/ref/w1.peer"
	measure w1.perl "$P1" "perl -pi -e 's/hallo/Servus/gi' '$C1'"
	check w1.perl "$C1" "$DATA/ref/w1.peer"
	measure w1.sd "$P1" "sd -f i hallo Servus '$C1'"
	check w1.sd "$C1" "$DATA/ref/w1.peer"
	measure w1.dd "rm -f '$C1'" "dd if='$W1' of='$C1' bs=1M conv=fsync status=none"
	check w1.dd "$C1" "$W1"
	rm -f "$C1"
	# The same text in UTF-16 LE with its mark (no peer handles it).
	W1U=$DATA/w1/input16.txt
	if ((PROG)); then
		P1U="rm -f '$C1' && cp '$W1U' '$C1'"
		prog_run w1u16.prog "$P1U" "'$BIN' '$C1' -L'$DATA/w1/list.dat' </dev/null >/dev/null" "$C1" "$DATA/ref/w1u16.prog"
		rm -f "$C1"
	fi
fi

# --- W2: a tree of 20,000 files ---------------------------------------------------
if want 2; then
	say "W2"
	M2=$DATA/w2/master
	C2=$RUN/w2
	# The copy is written out before the run: otherwise the first flush of a
	# tool that flushes would also wait for the 80 MB the copy left in memory.
	P2="rm -rf '$C2' && cp -a '$M2' '$C2' && sync"
	CHANGED2=$(diff -rq "$M2" "$DATA/ref/w2.prog" | wc -l)
	SED2=$(sed_args "$DATA/w2/list.dat")
	PERL2=$(perl_prog "$DATA/w2/list.dat")
	RG2=$(pairs "$DATA/w2/list.dat" | while IFS=$'\t' read -r s e; do printf -- "-e '%s' " "$s"; done)
	if ((PROG)); then
		prog_run w2.prog "$P2" "'$BIN' '$C2/*' -V -L'$DATA/w2/list.dat' </dev/null >/dev/null" "$C2" "$DATA/ref/w2.prog"
		unchanged w2.prog "$C2" "$CHANGED2"
	fi
	measure w2.rg "$P2" "rg -l0 -i -F --no-ignore --hidden $RG2 '$C2' | xargs -0 -r sed -i $SED2"
	check w2.rg "$C2" "$DATA/ref/w2.peer"
	measure w2.sed "$P2" "find '$C2' -type f -exec sed -i $SED2 {} +"
	check w2.sed "$C2" "$DATA/ref/w2.peer"
	measure w2.perl "$P2" "find '$C2' -type f -exec perl -pi -e '$PERL2' {} +"
	check w2.perl "$C2" "$DATA/ref/w2.peer"
	W2PEERS=("w2.rg|rg -l + xargs sed -i" "w2.sed|find -exec sed -i" "w2.perl|find -exec perl -pi")
	if [ "${RPL:-0}" = 1 ]; then
		RPL2=$(pairs "$DATA/w2/list.dat" | while IFS=$'\t' read -r s e; do printf "rpl -R -i -q '%s' '%s' '%s' && " "$s" "$e" "$C2"; done)
		OLD_RUNS=$RUNS RUNS=1 OLD_TIMEOUT=$TIMEOUT TIMEOUT=600
		measure w2.rpl "$P2" "${RPL2}true"
		check w2.rpl "$C2" "$DATA/ref/w2.peer"
		RUNS=$OLD_RUNS TIMEOUT=$OLD_TIMEOUT
		W2PEERS+=("w2.rpl|rpl -R")
	fi
	rm -rf "$C2"
fi

# --- W2 with slow flushes: the same tree on ext4 in a loop device ---------------
# A flush there goes through the loop device to the file that holds the file
# system, so it takes several times as long as on the disk itself.
SLOWFS_OK=0
if want 2 && [ "${SLOWFS:-0}" = 1 ]; then
	say "W2 on a slow file system"
	if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null &&
		truncate -s 2G "$WORK/slowfs.img" && mkfs.ext4 -q -F "$WORK/slowfs.img" &&
		mkdir -p "$SLOWMNT" && mount -o loop "$WORK/slowfs.img" "$SLOWMNT"; then
		SLOWFS_OK=1
		FLUSH_DISK=$(flush_cost "$RUN")
		FLUSH_SLOW=$(flush_cost "$SLOWMNT")
		C2S=$SLOWMNT/w2
		P2S="rm -rf '$C2S' && cp -a '$M2' '$C2S' && sync"
		if ((PROG)); then
			prog_run w2s.prog "$P2S" "'$BIN' '$C2S/*' -V -L'$DATA/w2/list.dat' </dev/null >/dev/null" "$C2S" "$DATA/ref/w2.prog"
		fi
		measure w2s.rg "$P2S" "rg -l0 -i -F --no-ignore --hidden $RG2 '$C2S' | xargs -0 -r sed -i $SED2"
		check w2s.rg "$C2S" "$DATA/ref/w2.peer"
		rm -rf "$C2S"
	else
		say "no loop device could be mounted: W2 on a slow file system left out"
	fi
fi

# --- W3: one 10 MB file, 200 pairs --------------------------------------------------
if want 3; then
	say "W3"
	W3=$DATA/w3/input.txt
	C3=$RUN/w3.txt
	P3="rm -f '$C3' && cp '$W3' '$C3'"
	pairs "$DATA/w3/list.dat" | while IFS=$'\t' read -r s e; do printf 's/%s/%s/gI\n' "$s" "$e"; done >"$RUN/w3.sed"
	perl_prog "$DATA/w3/list.dat" >"$RUN/w3.pl"
	if ((PROG)); then
		prog_run w3.prog "$P3" "'$BIN' '$C3' -L'$DATA/w3/list.dat' </dev/null >/dev/null" "$C3" "$DATA/ref/w3.prog"
	fi
	measure w3.sed "$P3" "sed -i -f '$RUN/w3.sed' '$C3'"
	check w3.sed "$C3" "$DATA/ref/w3.peer"
	measure w3.perl "$P3" "perl -pi '$RUN/w3.pl' '$C3'"
	check w3.perl "$C3" "$DATA/ref/w3.peer"
	rm -f "$C3"
fi

# --- W4: 20 and 40 MB of "a", a search text that is never found -------------------
if want 4; then
	say "W4"
	A1000B=$(printf 'a%.0s' $(seq 1000))b
	for mbs in 20 40; do
		W4=$DATA/w4/input$mbs.txt
		C4=$RUN/w4.txt
		P4="rm -f '$C4' && cp -p '$W4' '$C4'"
		if ((PROG)); then
			prog_run w4.$mbs.prog "$P4" "'$BIN' '$C4' -L'$DATA/w4/list.dat' </dev/null >/dev/null" "$C4" "$W4"
			unchanged w4.$mbs.prog "$C4" 0
		fi
		measure w4.$mbs.sed "$P4" "sed -i 's/$A1000B/x/gI' '$C4'"
		check w4.$mbs.sed "$C4" "$W4"
		measure w4.$mbs.perl "$P4" "perl -pi -e 's/$A1000B/x/gi' '$C4'"
		check w4.$mbs.perl "$C4" "$W4"
		measure w4.$mbs.sd "$P4" "sd -f i '$A1000B' x '$C4'"
		check w4.$mbs.sd "$C4" "$W4"
		rm -f "$C4"
	done
fi

# --- W5: 10,000 pairs over a tree of 2,000 files ------------------------------
# 9,995 pairs whose search texts occur nowhere, then W2's five. sed with the
# 10,000 commands takes minutes for the whole tree, so it runs on one folder
# of 100 files (a twentieth) and its time is given for that folder and
# times 20.
if want 5; then
	say "W5"
	M5=$DATA/w5/master
	C5=$RUN/w5
	P5="rm -rf '$C5' && cp -a '$M5' '$C5' && sync"
	CHANGED5=$(diff -rq "$M5" "$DATA/ref/w5.prog" | wc -l)
	pairs "$DATA/w5/list.dat" | while IFS=$'\t' read -r s e; do printf 's/%s/%s/gI\n' "$s" "$e"; done >"$RUN/w5.sed"
	if ((PROG)); then
		prog_run w5.prog "$P5" "'$BIN' '$C5/*' -V -L'$DATA/w5/list.dat' </dev/null >/dev/null" "$C5" "$DATA/ref/w5.prog"
		unchanged w5.prog "$C5" "$CHANGED5"
	fi
	S5=$RUN/w5s
	P5S="rm -rf '$S5' && mkdir -p '$S5' && cp -a '$M5/g00/d00' '$S5/' && sync"
	measure w5.sed "$P5S" "find '$S5' -type f -exec sed -i -f '$RUN/w5.sed' {} +"
	check w5.sed "$S5/d00" "$DATA/ref/w5.peer/g00/d00"
	if [[ ${T[w5.sed]:-} =~ ^[0-9.]+$ ]]; then
		T[w5.sed20]=$(awk -v t="${T[w5.sed]}" 'BEGIN { printf "%.3f", t * 20 }')
		N[w5.sed20]=${N[w5.sed]}
		OK[w5.sed20]="${OK[w5.sed]} (estimate)"
	fi
	rm -rf "$C5" "$S5"
fi

# --- report --------------------------------------------------------------------
OUT=""
emit "# Benchmark against sed, perl and sd"
emit ""
emit "Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory;"
emit "program $([ "$BIN" = "$ROOT/build/Tauschwerk" ] || echo "$BIN ")$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'), locale $LC_ALL, $(hyperfine --version), $(sed --version | sed -n 1p), perl $(perl -e 'print $^V'), $(sd --version), $(rg --version | sed -n 1p)."
emit "Median of $RUNS runs after one warm-up run (a tool whose warm-up run took over $SLOW s: that run alone), restoring the input not timed."
emit "\"program / tool\" below 1 means the program is faster; peak RSS of the warm-up run (/usr/bin/time %M)."
if ! ((PROG)); then
	emit ""
	emit "**The program's column is missing: build/Tauschwerk does no replacement yet.**"
fi

if want 1; then
	table "W1: one 100 MB UTF-8 file, 1 pair, ignore case" "$(size "$W1")" w1.prog \
		"w1.sed|sed -i" "w1.perl|perl -pi" "w1.sd|sd" "w1.dd|limit:copy + flush (dd conv=fsync)"
	if ((PROG)) && [[ ${T[w1.prog]:-} =~ ^[0-9.]+$ ]] && [[ ${T[w1.dd]:-} =~ ^[0-9.]+$ ]]; then
		emit "Program / copy-and-flush limit: **$(awk -v p="${T[w1.prog]}" -v q="${T[w1.dd]}" 'BEGIN { printf "%.2f", p / q }')**"
	fi
fi

if want 2; then
	table "W2: 20,000 files of 4 KB in 200 folders, 5 pairs, -V" 0 w2.prog "${W2PEERS[@]}"
	emit "$CHANGED2 of $(find "$M2" -type f | wc -l) files have a match."
	[ "${RPL:-0}" = 1 ] || emit "rpl -R not run (RPL=1 runs it once; it took minutes here)."
	if ((SLOWFS_OK)); then
		table "W2 on ext4 in a loop device (slow flushes)" 0 w2s.prog "w2s.rg|rg -l + xargs sed -i"
		emit "One write, flush and rename of a 4 KB file, one after the other: $(awk -v s="$FLUSH_DISK" 'BEGIN { printf "%.2f", s * 1000 }') ms on the disk, $(awk -v s="$FLUSH_SLOW" 'BEGIN { printf "%.2f", s * 1000 }') ms in the loop device."
		if ((PROG)) && [[ ${T[w2s.prog]:-} =~ ^[0-9.]+$ ]] && [[ ${T[w2.prog]:-} =~ ^[0-9.]+$ ]]; then
			emit "The program's time grew by $(awk -v a="${T[w2s.prog]}" -v b="${T[w2.prog]}" 'BEGIN { printf "%.2f", a - b }') s; $CHANGED2 saved files times the extra cost of one flush there: $(awk -v n="$CHANGED2" -v a="$FLUSH_SLOW" -v b="$FLUSH_DISK" 'BEGIN { printf "%.2f", n * (a - b) }') s, times the whole cost of one flush: $(awk -v n="$CHANGED2" -v a="$FLUSH_SLOW" 'BEGIN { printf "%.2f", n * a }') s."
		fi
	elif [ "${SLOWFS:-0}" = 1 ]; then
		emit "W2 on a slow file system left out: no loop device could be mounted."
	fi
fi

if want 3; then
	table "W3: one 10 MB file, 200 pairs" "$(size "$W3")" w3.prog "w3.sed|sed -i -f (200 commands)" "w3.perl|perl -pi (200 substitutions)"
fi

if want 4; then
	for mbs in 20 40; do
		table "W4: $mbs MiB of \"a\", search 1,000 \"a\" + \"b\" (never found)" "$(size "$DATA/w4/input$mbs.txt")" w4.$mbs.prog \
			"w4.$mbs.sed|sed -i" "w4.$mbs.perl|perl -pi" "w4.$mbs.sd|sd"
	done
	if ((PROG)) && [[ ${T[w4.20.prog]:-} =~ ^[0-9.]+$ ]] && [[ ${T[w4.40.prog]:-} =~ ^[0-9.]+$ ]]; then
		emit ""
		emit "Program at 40 MiB / at 20 MiB: **$(awk -v p="${T[w4.40.prog]}" -v q="${T[w4.20.prog]}" 'BEGIN { printf "%.2f", p / q }')**"
	fi
fi

if want 1 && ((PROG)); then
	table "W1, UTF-16 LE with its mark (no peer handles it)" "$(size "$DATA/w1/input16.txt")" w1u16.prog
	if [[ ${T[w1u16.prog]:-} =~ ^[0-9.]+$ ]]; then
		emit "Program: $(awk -v b="$(size "$DATA/w1/input16.txt")" -v t="${T[w1u16.prog]}" 'BEGIN { printf "%.0f", b / 1e6 / t }') MB/s of input."
	fi
fi

if want 5; then
	table "W5: 2,000 files of 4 KB, 10,000 pairs (9,995 found nowhere, then W2's five), -V" 0 w5.prog \
		"w5.sed20|sed -i -f (10,000 commands), 100 files times 20" "w5.sed|limit:sed -i -f, the 100 files"
	emit "$CHANGED5 of $(find "$M5" -type f | wc -l) files have a match; sed ran on one folder of 100 files, its time times 20 is the estimate for the tree."
fi

emit ""
if ((FAILS)); then
	emit "**$FAILS check(s) failed:**"
	emit ""
	emit "${FAILURES%$'\n'}"
else
	emit "All checks passed."
fi
emit ""
emit "Whole run: $(($(date +%s) - START)) s; load average (1, 5, 15 min) $LOAD0 at the start, $(cut -d" " -f1-3 /proc/loadavg) at the end."

# A run of only some workloads leaves the full results in place.
[ "$WORKLOADS" = "1 2 3 4 5" ] || RESULTS=$WORK/peers-results.md
printf '%s' "$OUT" >"$RESULTS"
say "results: $RESULTS"
((FAILS == 0)) || exit 1
exit 0
