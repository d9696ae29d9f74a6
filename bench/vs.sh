#!/usr/bin/env bash
# The program against one peer on one workload, in paired runs: each round
# copies the input afresh for the program, times it, copies it afresh for the
# peer and times that, both pinned to the same two cores; the ratio of each
# round is program / peer, and the median of the rounds is printed.
#
#   bash bench/vs.sh 5            W5 (the program against sed), 5 rounds
#   RUNS=9 bash bench/vs.sh 5     more rounds
#   bash bench/vs.sh 1            W1 against sed; 1dd against dd conv=fsync
#   OLD=/tmp/old bash bench/vs.sh 3   the program against another build of it
#
# Workloads: 1 (W1, sed), 1dd (W1, copy and flush), 1u16 (W1 in UTF-16 LE,
# copy and flush), 2 (W2, 20,000 files, rg and sed), 3 (W3, sed), 4 (W4, 20 MiB,
# sd), 5 (W5, sed).
# Settings (environment): RUNS (rounds, default 5), CPUS (the cores both are
# pinned to, default 0,1), TAUSCHWERK (the binary, default build/Tauschwerk),
# OLD (a second binary: it is the peer, on the program's own command).
# The workloads come from bench/peers-gen.pl under bench/work/data, made
# there by bench/peers.sh (run `WORKLOADS=5 bash bench/peers.sh` once).
#
# A workload is three shell functions, wN_prepare (makes the fresh copy),
# wN_program and wN_peer (the commands timed).
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
ROOT=$PWD
BIN=${TAUSCHWERK:-$ROOT/build/Tauschwerk}
DATA=$ROOT/bench/work/data
RUN=$ROOT/bench/work/vs
RUNS=${RUNS:-5}
CPUS=${CPUS:-0,1}
export LC_ALL=C.UTF-8

W=${1:-}
[ -n "$W" ] || {
	echo "usage: bash bench/vs.sh WORKLOAD (5)" >&2
	exit 2
}

# W5: 10,000 pairs over 2,000 files; both work on one folder of 100 of them,
# since sed with 10,000 commands takes minutes for the whole tree.
w5_prepare() { rm -rf "$RUN/w5" && mkdir -p "$RUN/w5" && cp -a "$DATA/w5/master/g00/d00" "$RUN/w5/" && sync; }
w5_program() { "$BIN" "$RUN/w5/*" -V -L"$DATA/w5/list.dat" </dev/null >/dev/null; }
w5_peer() { find "$RUN/w5" -type f -exec sed -i -f "$RUN/w5.sed" {} +; }
w5_setup() {
	perl -ne 'chomp; if (/^S (.*)/) { $s = $1 } elsif (/^E (.*)/) { print "s/$s/$1/gI\n" }' \
		"$DATA/w5/list.dat" >"$RUN/w5.sed"
}
w5_peer_name="sed -i -f (10,000 commands)"

# W2: 20,000 files of about 4 KB in 200 folders, five pairs, the whole tree.
w2_prepare() { rm -rf "$RUN/w2" && cp -a "$DATA/w2/master" "$RUN/w2" && sync; }
w2_program() { "$BIN" "$RUN/w2/*" -V -L"$DATA/w2/list.dat" </dev/null >/dev/null; }
w2_peer() {
	rg -l0 -i -F --no-ignore --hidden -f "$RUN/w2.pat" "$RUN/w2" | xargs -0 -r sed -i -f "$RUN/w2.sed"
}
w2_setup() {
	perl -ne 'chomp; if (/^S (.*)/) { $s = $1 } elsif (/^E (.*)/) { print "s/$s/$1/gI\n" }' \
		"$DATA/w2/list.dat" >"$RUN/w2.sed"
	perl -ne 'chomp; print "$1\n" if /^S (.*)/' "$DATA/w2/list.dat" >"$RUN/w2.pat"
}
w2_peer_name="rg -l | xargs sed -i -f (5 commands)"

# W1: one 100 MB UTF-8 file, one pair; against sed, and against copying the
# file and flushing the copy, which is the least any tool that saves it does.
w1_prepare() { mkdir -p "$RUN/w1" && rm -f "$RUN/w1/a.txt" && cp "$DATA/w1/input.txt" "$RUN/w1/a.txt" && sync; }
w1_program() { "$BIN" "$RUN/w1/a.txt" -L"$DATA/w1/list.dat" </dev/null >/dev/null; }
w1_peer() { sed -i 's/hallo/Servus/gI' "$RUN/w1/a.txt"; }
w1_peer_name="sed -i"
w1dd_data=w1
w1dd_prepare() { w1_prepare; }
w1dd_program() { w1_program; }
w1dd_peer() { rm -f "$RUN/w1/b.txt" && dd if="$DATA/w1/input.txt" of="$RUN/w1/b.txt" bs=1M conv=fsync status=none; }
w1dd_peer_name="dd conv=fsync"
w1u16_data=w1
w1u16_prepare() { mkdir -p "$RUN/w1" && rm -f "$RUN/w1/a.txt" && cp "$DATA/w1/input16.txt" "$RUN/w1/a.txt" && sync; }
w1u16_program() { w1_program; }
w1u16_peer() { rm -f "$RUN/w1/b.txt" && dd if="$DATA/w1/input16.txt" of="$RUN/w1/b.txt" bs=1M conv=fsync status=none; }
w1u16_peer_name="dd conv=fsync"

# W3: 10 MB, 200 pairs; W4: 20 MiB of "a", one search text of 1,000 "a" and a "b".
w3_prepare() { mkdir -p "$RUN/w3" && rm -f "$RUN/w3/a.txt" && cp "$DATA/w3/input.txt" "$RUN/w3/a.txt" && sync; }
w3_program() { "$BIN" "$RUN/w3/a.txt" -L"$DATA/w3/list.dat" </dev/null >/dev/null; }
w3_peer() { sed -i -f "$RUN/w3.sed" "$RUN/w3/a.txt"; }
w3_setup() {
	perl -ne 'chomp; if (/^S (.*)/) { $s = $1 } elsif (/^E (.*)/) { print "s/$s/$1/gI\n" }' \
		"$DATA/w3/list.dat" >"$RUN/w3.sed"
}
w3_peer_name="sed -i -f (200 commands)"
w4_prepare() { mkdir -p "$RUN/w4" && rm -f "$RUN/w4/a.txt" && cp "$DATA/w4/input20.txt" "$RUN/w4/a.txt" && sync; }
w4_program() { "$BIN" "$RUN/w4/a.txt" -L"$DATA/w4/list.dat" </dev/null >/dev/null; }
w4_peer() { sd -f i "$(perl -ne 'print $1 if /^S (.*)/' "$DATA/w4/list.dat")" x "$RUN/w4/a.txt"; }
w4_peer_name="sd"

declare -F "w${W}_prepare" >/dev/null || {
	echo "no workload W$W here" >&2
	exit 2
}
data_var="w${W}_data"
[ -d "$DATA/${!data_var:-w$W}" ] || {
	echo "no data for W$W under $DATA: run WORKLOADS=$W bash bench/peers.sh once" >&2
	exit 2
}
[ -x "$BIN" ] || {
	echo "no program at $BIN: run make build" >&2
	exit 2
}
mkdir -p "$RUN"
trap 'rm -rf "$RUN"' EXIT
if declare -F "w${W}_setup" >/dev/null; then "w${W}_setup"; fi

# Seconds the function takes, pinned.
timed() {
	local t0 t1
	t0=$(date +%s.%N)
	# The workload's functions call one another.
	export -f $(declare -F | awk '$3 ~ /^w[0-9]/ { print $3 }')
	export BIN DATA RUN
	taskset -c "$CPUS" bash -c "$1"
	t1=$(date +%s.%N)
	awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

name_var="w${W}_peer_name"
if [ -n "${OLD:-}" ]; then
	[ -x "$OLD" ] || {
		echo "no program at $OLD" >&2
		exit 2
	}
	# The peer is the same command with the other binary.
	eval "w${W}_peer() { BIN='$OLD' w${W}_program; }"
	eval "w${W}_peer_name='$OLD'"
fi
printf 'W%s: program against %s, %s rounds, pinned to cores %s\n' "$W" "${!name_var}" "$RUNS" "$CPUS"
printf '| round | program s | peer s | program / peer |\n|---:|---:|---:|---:|\n'
progs=() peers=() ratios=()
for ((r = 1; r <= RUNS; r++)); do
	"w${W}_prepare"
	p=$(timed "w${W}_program")
	"w${W}_prepare"
	q=$(timed "w${W}_peer")
	ratio=$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.3f", a / b }')
	progs+=("$p") peers+=("$q") ratios+=("$ratio")
	printf '| %d | %s | %s | %s |\n' "$r" "$p" "$q" "$ratio"
done
printf '| median | %s | %s | **%s** |\n' \
	"$(printf '%s\n' "${progs[@]}" | median)" "$(printf '%s\n' "${peers[@]}" | median)" \
	"$(printf '%s\n' "${ratios[@]}" | median)"
