#!/usr/bin/env bash
# What the data file's sync costs, and how close the program comes to the limit a disk
# sets. The real program without a display and the reference collector (one sync per
# wake-up on its loop), each in three modes: syncing on this disk, syncing with every
# sync made 10 ms slower (a busy or networked disk; a preloaded shim sleeps after each
# fdatasync), and without the sync (the shim answers fdatasync as a file that cannot be
# synced does, so the program runs none of its sync machinery; the collector is run
# without --sync). All run interleaved at concurrency 1, 4, 32 and 128. For each: the
# registrations per second, the server's CPU per registration (utime + stime from
# /proc over the run, divided by the registrations) and, where it syncs, the syncs per
# registration and the mean sync time the shim measured. The limit of a closed loop of
# c clients is c / (the mean sync + the program's round trip without the sync): every
# record's sync starts after its write and ends before its acknowledgement.
# Prints the medians of the rounds and the ratios.
# Loopback only; every run is bounded in time.
# Usage: [SLOW_SYNC_MS=10] [CONCURRENCIES="1 4 32 128"] benchmarks/sync_table.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
source "$(dirname "$0")/servers.sh"  # with the arguments: BUILD_DIR ROUNDS SECONDS
shim=$build/benchmarks/libbench_sync_shim.so
slow=${SLOW_SYNC_MS:-10}
concurrencies=${CONCURRENCIES:-1 4 32 128}

# A run of the server just started, which it stops (so not in a subshell: the server
# is this shell's child); sets $run to "rate cpu_us syncs_per_registration mean_sync_ms".
with_syncs() {  # concurrency
  local out syncs spent
  out=$(measure "$1"); stop_server
  read -r _ syncs _ spent < "$work/syncs"
  run=$(echo "$out" | awk -v s="$syncs" -v t="$spent" \
    '{printf "%s %s %.3f %.3f\n", $1, $2, ($3 > 0 ? s / $3 : 0), (s > 0 ? t / s * 1000 : 0)}')
}
counted() {  # delay ms: the shim's environment for a server that syncs
  rm -f "$work/syncs"
  echo "env LD_PRELOAD=$shim BENCH_SYNC_COUNT=$work/syncs BENCH_SYNC_DELAY_MS=$1"
}
start_collector_with() {  # environment prefix, collector arguments
  rm -f "$work/clog.txt" "$work/cdata.txt"
  $1 "$collector" "$port" "$work/clog.txt" "$work/cdata.txt" ${2:-} >/dev/null &
  server=$!
  wait_listening
}

declare -A results
for round in $(seq "$rounds"); do
  for c in $concurrencies; do
    start_program "$(counted 0)"; with_syncs "$c"; disk=$run
    start_program "$(counted "$slow")"; with_syncs "$c"; slowed=$run
    start_program "env LD_PRELOAD=$shim BENCH_NO_SYNC=1"; unsynced=$(measure "$c"); stop_server
    start_collector_with "$(counted 0)" --sync; with_syncs "$c"; cdisk=$run
    start_collector_with "$(counted "$slow")" --sync; with_syncs "$c"; cslowed=$run
    start_collector_with ""; cunsynced=$(measure "$c"); stop_server
    # Fields: program disk 1-4, slowed 5-8, unsynced 9-11; collector disk 12-15,
    # slowed 16-19, unsynced 20-22 (rate, cpu, then syncs/reg and mean sync ms).
    results[$c]+="$disk $slowed $unsynced $cdisk $cslowed $cunsynced;"
    echo "round $round c=$c: program $disk | $slowed | $unsynced; collector $cdisk | $cslowed | $cunsynced" >&2
  done
done

median() {  # an awk expression over the fields, rows separated by ';'
  echo "$2" | tr ';' '\n' | grep . | awk "{printf \"%.3f\\n\", $1}" | sort -g |
    awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'
}
limit() {  # c, mean sync field -> the closed loop's limit c / (sync + the unsynced round trip)
  echo "$1 / ((\$$2) / 1000 + $1 / \$9)"
}
printf '\nmedians of %s rounds of %s s; "slow": every sync %s ms slower\n' "$rounds" "$seconds" "$slow"
printf '%-4s | %-41s | %-41s | %-23s\n' "" "this disk's sync" "slow sync" "no sync"
printf '%-4s | %7s %6s %6s %5s %6s %6s | %7s %6s %6s %5s %6s %6s | %7s %7s %6s\n' c \
  reg/s limit /limit /coll sync/r cpu/co reg/s limit /limit /coll sync/r cpu/co reg/s /coll cpu/co
for c in $concurrencies; do
  r=${results[$c]}
  printf '%-4s | %7.0f %6.0f %6.2f %5.2f %6.3f %6.2f | %7.0f %6.0f %6.2f %5.2f %6.3f %6.2f | %7.0f %7.2f %6.2f\n' "$c" \
    "$(median '$1' "$r")" "$(median "$(limit "$c" 4)" "$r")" "$(median "\$1 / ($(limit "$c" 4))" "$r")" \
    "$(median '$1 / $12' "$r")" "$(median '$3' "$r")" "$(median '$2 / $13' "$r")" \
    "$(median '$5' "$r")" "$(median "$(limit "$c" 8)" "$r")" "$(median "\$5 / ($(limit "$c" 8))" "$r")" \
    "$(median '$5 / $16' "$r")" "$(median '$7' "$r")" "$(median '$6 / $17' "$r")" \
    "$(median '$9' "$r")" "$(median '$9 / $20' "$r")" "$(median '$10 / $21' "$r")"
done
printf '\nmean sync ms (program, collector): this disk %s, %s; slow %s, %s\n' \
  "$(median '$4' "$(IFS=; echo "${results[*]}")")" "$(median '$15' "$(IFS=; echo "${results[*]}")")" \
  "$(median '$8' "$(IFS=; echo "${results[*]}")")" "$(median '$19' "$(IFS=; echo "${results[*]}")")"
printf 'CPU per registration, us (program / collector): '
for c in $concurrencies; do
  r=${results[$c]}
  printf 'c=%s disk %.0f/%.0f slow %.0f/%.0f none %.0f/%.0f; ' "$c" "$(median '$2' "$r")" "$(median '$13' "$r")" \
    "$(median '$6' "$r")" "$(median '$17' "$r")" "$(median '$10' "$r")" "$(median '$21' "$r")"
done
echo
