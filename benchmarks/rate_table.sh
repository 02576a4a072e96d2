#!/usr/bin/env bash
# Registrations per second of the real program without a display against the
# reference collector, run interleaved at concurrency 1, 4 and 32 (and 4 with
# 2,550-byte messages); with Xvfb installed, also the console shown on a virtual
# display against the program without one. Prints each ratio's min, median and max
# over the rounds, the program's system calls per registration (strace -c -f on a
# short run) and start-up to listening for both (benchmarks/memory_growth.sh measures
# memory over a long run). With haproxy installed, also registrations per second through HAProxy to two
# instances against one instance directly, and the PROXY header's cost on one instance
# (with and without it). Loopback only; every run is bounded in time.
# Usage: [PROGRAM=path] benchmarks/rate_table.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
source "$(dirname "$0")/servers.sh"  # with the arguments: BUILD_DIR ROUNDS SECONDS

shown_display=
if command -v Xvfb >/dev/null; then
  shown_display=:$((500 + RANDOM % 400))
  Xvfb "$shown_display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  sleep 1
fi

declare -A ratios shown_ratios
cases=("1 0" "4 0" "32 0" "4 2550")
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    set -- $c
    start_program; p=$(rate "$1" "$2"); stop_server
    start_collector; r=$(rate "$1" "$2"); stop_server
    ratios[$c]+="$(awk -v p="$p" -v r="$r" 'BEGIN{printf "%.3f ", p/r}')"
    echo "round $round concurrency $1 bytes $2: program $p/s, collector $r/s" >&2
    if [ -n "$shown_display" ] && [ "$2" = 0 ]; then
      start_program "" "$shown_display"; s=$(rate "$1" "$2"); stop_server
      shown_ratios[$c]+="$(awk -v s="$s" -v p="$p" 'BEGIN{printf "%.3f ", s/p}')"
      echo "round $round concurrency $1: console shown $s/s" >&2
    fi
  done
done

table_row() {  # label, ratios
  echo "$2" | tr ' ' '\n' | grep . | sort -n |
    awk -v l="$1" '{v[NR]=$1} END{printf "%-36s %6.2f %6.2f %6.2f\n", l, v[1], v[int((NR+1)/2)], v[NR]}'
}
printf '\n%-36s %6s %6s %6s\n' "program / collector" min median max
for c in "${cases[@]}"; do
  set -- $c
  label="concurrency $1"; [ "$2" != 0 ] && label="$label, $2-byte messages"
  table_row "$label" "${ratios[$c]}"
done
if [ -n "$shown_display" ]; then
  printf '%-36s\n' "console shown on Xvfb / windowless"
  for c in "${cases[@]}"; do
    set -- $c
    [ "$2" = 0 ] && table_row "concurrency $1" "${shown_ratios[$c]}"
  done
fi
awk '/resets/ {r+=$8; s+=$10} END {printf "\nresets %d, connects slower than 1 s %d (all runs)\n", r, s}' "$work/load.log"

if command -v haproxy >/dev/null; then
  # Two instances behind HAProxy (send-proxy-v2) against one instance directly; then one
  # instance with PROXY headers (trusting the generator's addresses) against one without.
  declare -A balanced headed
  for c in 4 32; do
    for round in $(seq "$rounds"); do
      start_instance "$work/a" $((port + 1)) '"proxy from"="127.0.0.1"\r\n'; a=$instance
      start_instance "$work/b" $((port + 2)) '"proxy from"="127.0.0.1"\r\n'; b=$instance
      printf 'defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 10s\n  timeout server 10s\nfrontend f\n  bind 127.0.0.1:%s\n  default_backend i\nbackend i\n  balance roundrobin\n  server a 127.0.0.1:%s send-proxy-v2\n  server b 127.0.0.1:%s send-proxy-v2\n' \
        "$port" $((port + 1)) $((port + 2)) > "$work/haproxy.cfg"
      haproxy -db -f "$work/haproxy.cfg" >/dev/null 2>&1 & server=$!
      wait_listening
      through=$(rate "$c" 0); stop_server; kill -TERM "$a" "$b"; wait "$a" "$b" 2>/dev/null || true
      start_program; direct=$(rate "$c" 0); stop_server
      balanced[$c]+="$(awk -v t="$through" -v d="$direct" 'BEGIN{printf "%.3f ", t/d}')"
      start_instance "$work/a" "$port" '"proxy from"="127.0.0.0/8"\r\n'; server=$instance
      with=$("$load" "$port" "$c" "$seconds" 0 --proxy-v2 | awk '{print $2}'); stop_server
      start_program; without=$(rate "$c" 0); stop_server
      headed[$c]+="$(awk -v w="$with" -v o="$without" 'BEGIN{printf "%.3f ", w/o}')"
      echo "round $round concurrency $c: through haproxy $through/s, direct $direct/s; with headers $with/s, without $without/s" >&2
    done
  done
  printf '%-36s\n' "through HAProxy to two / one direct"
  for c in 4 32; do table_row "concurrency $c" "${balanced[$c]}"; done
  printf '%-36s\n' "with PROXY headers / without"
  for c in 4 32; do table_row "concurrency $c" "${headed[$c]}"; done
fi

if command -v strace >/dev/null; then
  start_program "strace -c -f -o $work/strace.txt"
  out=$("$load" "$port" 4 2 0); stop_server
  done_count=$(echo "$out" | awk '{print $NF}')
  echo "system calls per registration under strace, 4 clients ($done_count registrations):"
  awk -v n="$done_count" '$NF == "total" {printf "  %-14s %6.1f\n", "all", $3 / n}
       $1 ~ /^[0-9.]+$/ && NF >= 5 {printf "  %-14s %6.2f\n", $NF, $4 / n}' "$work/strace.txt" |
    sort -k2 -n -r | head -12
fi

"$build/benchmarks/bench_hive_startup" --against "$collector" "$program"

