#!/usr/bin/env bash
# Registrations per second of the real program without a display against the
# reference collector, run interleaved at concurrency 1, 4 and 32 (and 4 with
# 2,550-byte messages); prints the ratio's min, median and max over the rounds, the
# program's system calls per registration (strace -c -f on a short run), and start-up
# to listening for both. Loopback only; every run is bounded in time.
# Usage: [PROGRAM=path] benchmarks/rate_table.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-5}
seconds=${3:-3}
program=${PROGRAM:-$build/TamvikRegSrv}  # PROGRAM=... measures another build of it
load=$build/benchmarks/bench_load_generator
collector=$build/benchmarks/bench_reference_collector
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((5000 + RANDOM % 4000))

write_hive() {
  mkdir -p "$work/registry"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"port"="%s"\r\n"autostart"="true"\r\n"enable log"="true"\r\n"enable data file"="true"\r\n"log file"="%s/log.txt"\r\n"data file"="%s/data.txt"\r\n' \
    "$port" "$work" "$work" > "$work/registry/HKEY_LOCAL_MACHINE.reg"
}

wait_listening() {
  for _ in $(seq 2000); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.005
  done
  return 1
}

start_program() {  # $1: a command prefix (strace...), may be empty
  write_hive
  rm -f "$work/log.txt" "$work/data.txt"
  (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY TAMVIKREGSRV_REGISTRY_DIR="$work/registry" \
     ${1:-} "$program" >/dev/null 2>"$work/program.err") &
  server=$!
  wait_listening
}

start_collector() {
  rm -f "$work/clog.txt" "$work/cdata.txt"
  "$collector" "$port" "$work/clog.txt" "$work/cdata.txt" >/dev/null &
  server=$!
  wait_listening
}

stop_server() {
  # Under strace the program is strace's child: it is the one to stop.
  pkill -TERM -P "$server" 2>/dev/null || kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}

rate() {  # concurrency, message bytes -> registrations per second
  "$load" "$port" "$1" "$seconds" "$2" | tee -a "$work/load.log" | awk '{print $2}'
}

declare -A ratios
cases=("1 0" "4 0" "32 0" "4 2550")
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    set -- $c
    start_program; p=$(rate "$1" "$2"); stop_server
    start_collector; r=$(rate "$1" "$2"); stop_server
    ratios[$c]+="$(awk -v p="$p" -v r="$r" 'BEGIN{printf "%.3f ", p/r}')"
    echo "round $round concurrency $1 bytes $2: program $p/s, collector $r/s" >&2
  done
done

printf '\n%-28s %6s %6s %6s\n' "program / collector" min median max
for c in "${cases[@]}"; do
  set -- $c
  label="concurrency $1"; [ "$2" != 0 ] && label="$label, $2-byte messages"
  echo "${ratios[$c]}" | tr ' ' '\n' | grep . | sort -n |
    awk -v l="$label" '{v[NR]=$1} END{printf "%-28s %6.2f %6.2f %6.2f\n", l, v[1], v[int((NR+1)/2)], v[NR]}'
done
awk '/resets/ {r+=$8; s+=$10} END {printf "\nresets %d, connects slower than 1 s %d (all runs)\n", r, s}' "$work/load.log"

if command -v strace >/dev/null; then
  start_program "strace -c -f -o $work/strace.txt"
  out=$("$load" "$port" 4 2 0); stop_server
  done_count=$(echo "$out" | awk '{print $NF}')
  echo "system calls per registration under strace, 4 clients ($done_count registrations):"
  awk -v n="$done_count" '$NF == "total" {printf "  %-14s %6.1f\n", "all", $3 / n}
       $1 ~ /^[0-9.]+$/ && NF >= 5 {printf "  %-14s %6.2f\n", $NF, $4 / n}' "$work/strace.txt" |
    sort -k2 -n -r | head -12
fi

for who in program collector; do
  times=()
  for _ in 1 2 3; do
    t0=$(date +%s%N); "start_$who"; t1=$(date +%s%N); stop_server
    times+=($(( (t1 - t0) / 1000000 )))
  done
  echo "start-up to listening, $who: $(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p) ms (median of 3)"
done
