#!/usr/bin/env bash
# What the status listener costs: registrations per second and the server's CPU per
# registration at concurrency 32, with the listener off and with it on and asked every
# second for /metrics and /status.json (as Prometheus and the page would), interleaved.
# Prints the medians of the rounds and their ratios. Loopback only; bounded in time.
# Usage: benchmarks/status_overhead.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
source "$(dirname "$0")/servers.sh"  # with the arguments: BUILD_DIR ROUNDS SECONDS
status_port=$((port + 1))
off=() on=()
for round in $(seq "$rounds"); do
  start_program "" "" '"status address"=""\r\n'
  off+=("$(measure 32)"); stop_server
  start_program "" "" "\"status address\"=\"127.0.0.1:$status_port\"\\r\\n"
  ( while sleep 1; do
      curl -s -o /dev/null "http://127.0.0.1:$status_port/metrics" || true
      curl -s -o /dev/null "http://127.0.0.1:$status_port/status.json" || true
    done ) &
  scraper=$!
  on+=("$(measure 32)")
  kill "$scraper"; wait "$scraper" 2>/dev/null || true
  stop_server
  echo "round $round: off ${off[-1]}, on and scraped ${on[-1]}" >&2
done
median() {  # field, then the rows
  local field=$1; shift
  printf '%s\n' "$@" | awk -v f="$field" '{print $f}' | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'
}
printf '\nmedians of %s rounds of %s s at concurrency 32\n' "$rounds" "$seconds"
printf '%-22s %12s %14s\n' "" "reg/s" "cpu us/reg"
printf '%-22s %12s %14s\n' "status listener off" "$(median 1 "${off[@]}")" "$(median 2 "${off[@]}")"
printf '%-22s %12s %14s\n' "on, scraped each 1 s" "$(median 1 "${on[@]}")" "$(median 2 "${on[@]}")"
awk -v a="$(median 1 "${on[@]}")" -v b="$(median 1 "${off[@]}")" -v c="$(median 2 "${on[@]}")" \
    -v d="$(median 2 "${off[@]}")" 'BEGIN{printf "%-22s %12.3f %14.3f\n", "on / off", a / b, c / d}'
