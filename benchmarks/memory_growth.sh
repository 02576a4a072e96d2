#!/usr/bin/env bash
# How the program's resident memory grows per registration over a long run: started
# without a display with both files on, warmed up, then driven by the load generator
# until at least REGISTRATIONS more have been made; prints the resident set before and
# after and the growth per registration (flat memory prints about 0). Loopback only;
# bounded by the count.
# Usage: [PROGRAM=path] benchmarks/memory_growth.sh [BUILD_DIR] [REGISTRATIONS] [CONCURRENCY]
set -euo pipefail
source "$(dirname "$0")/servers.sh" "${1:-build}" 1 10
wanted=${2:-1000000}
concurrency=${3:-4}

resident_kb() { awk '/VmRSS/ {print $2}' "/proc/$server/status"; }

start_program
# Warm: the allocator's arenas, the timers kept for reuse, the notifier's tables.
"$load" "$port" "$concurrency" 5 0 >/dev/null
before=$(resident_kb)
made=0
while [ "$made" -lt "$wanted" ]; do
  done_now=$("$load" "$port" "$concurrency" "$seconds" 0 | awk '{print $NF}')
  made=$((made + done_now))
  echo "  $made registrations, resident set $(resident_kb) kB" >&2
done
after=$(resident_kb)
stop_server
awk -v b="$before" -v a="$after" -v n="$made" 'BEGIN {
  printf "resident set %d kB -> %d kB over %d registrations: %.3f bytes per registration\n", b, a, n, (a - b) * 1024 / n }'
