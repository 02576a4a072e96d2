#!/usr/bin/env bash
# What the data file's sync costs: the real program without a display with its sync
# and without it (a preloaded shim answers fdatasync without syncing), beside the
# reference collector without a sync and with one per wake-up on its loop, run
# interleaved at concurrency 1, 4 and 32. For each: the registrations per second, the
# server's CPU per registration (utime + stime from /proc over the run, divided by the
# registrations) and, for the program with its sync, the syncs per registration.
# Prints the median of the rounds and the ratios.
# SYNC_DELAY_MS=N makes each of the program's syncs N ms slower (a busy or networked
# disk); the collectors' syncs stay as this disk makes them.
# Loopback only; every run is bounded in time.
# Usage: [SYNC_DELAY_MS=N] benchmarks/sync_table.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
source "$(dirname "$0")/servers.sh"  # with the arguments: BUILD_DIR ROUNDS SECONDS
shim=$build/benchmarks/libbench_sync_shim.so

declare -A results
for round in $(seq "$rounds"); do
  for c in 1 4 32; do
    rm -f "$work/syncs"
    start_program "env LD_PRELOAD=$shim BENCH_SYNC_COUNT=$work/syncs BENCH_SYNC_DELAY_MS=${SYNC_DELAY_MS:-0}"
    synced=$(measure "$c"); stop_server
    syncs=$(awk '{print $2}' "$work/syncs")
    start_program "env LD_PRELOAD=$shim BENCH_NO_SYNC=1"
    unsynced=$(measure "$c"); stop_server
    start_collector
    collected=$(measure "$c"); stop_server
    start_collector --sync
    collectedSynced=$(measure "$c"); stop_server
    set -- $synced $unsynced $collected $collectedSynced
    # rate and CPU with the sync, without it, the collector's; syncs per registration;
    # the syncing collector's rate
    results[$c]+="$1 $2 $4 $5 $7 $8 $(awk -v s="$syncs" -v n="$3" 'BEGIN{printf "%.3f", s / n}') ${10};"
    echo "round $round concurrency $c: with sync $1/s ${2}us, without $4/s ${5}us, collector $7/s ${8}us," \
         "syncing collector ${10}/s, syncs $syncs for $3 registrations" >&2
  done
done

median() {  # field number, rows separated by ';'
  echo "$2" | tr ';' '\n' | grep . | awk -v f="$1" '{print $f}' | sort -g |
    awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'
}
ratio_median() {  # numerator field, denominator field, rows
  echo "$3" | tr ';' '\n' | grep . | awk -v a="$1" -v b="$2" '{printf "%.3f\n", $a / $b}' | sort -g |
    awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'
}
printf '\nmedians of %s rounds of %s s\n' "$rounds" "$seconds"
printf '%-12s %10s %10s %10s %10s %9s %9s %9s %10s %10s %12s %12s %10s\n' concurrency "reg/s sync" "no sync" \
  collector "coll sync" "us sync" "no sync" collector "rate s/ns" "s/coll s" "cpu ns/coll" "cpu s/coll" "syncs/reg"
for c in 1 4 32; do
  r=${results[$c]}
  printf '%-12s %10s %10s %10s %10s %9s %9s %9s %10s %10s %12s %12s %10s\n' "$c" \
    "$(median 1 "$r")" "$(median 3 "$r")" "$(median 5 "$r")" "$(median 8 "$r")" \
    "$(median 2 "$r")" "$(median 4 "$r")" "$(median 6 "$r")" \
    "$(ratio_median 1 3 "$r")" "$(ratio_median 1 8 "$r")" "$(ratio_median 4 6 "$r")" "$(ratio_median 2 6 "$r")" \
    "$(median 7 "$r")"
done
