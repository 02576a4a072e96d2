#!/usr/bin/env bash
# What open connections cost while they wait: the program's rate and CPU per
# registration at concurrency 32 with none held open and with IDLE (10,000) connections
# that send nothing, held open through the run by the load generator, interleaved. The
# message deadline is raised to an hour for the run and the per-client limit to its
# maximum, the descriptor limit to hold them (its hard limit must allow IDLE + 1000).
# Loopback only; every run is bounded in time.
# Usage: [IDLE=10000] benchmarks/idle_connections.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
source "$(dirname "$0")/servers.sh"  # with the arguments: BUILD_DIR ROUNDS SECONDS
idle=${IDLE:-10000}
ulimit -n $((idle + 1000))
values='"message timeout"="3600"\r\n"connections per client"="100000"\r\n'

run() {  # idle connections -> "rate cpu_us registrations"
  start_program "" "" "$values"
  local before out after
  before=$(cpu_ticks)
  out=$("$load" "$port" 32 "$seconds" 0 --idle "$1")
  after=$(cpu_ticks)
  stop_server
  echo "$out" | awk -v b="$before" -v a="$after" -v t="$ticks" \
    '{n=$NF; printf "%s %.1f %d\n", $2, (n > 0 ? (a - b) / t * 1e6 / n : 0), n}'
}

rows=""
for round in $(seq "$rounds"); do
  none=$(run 0)
  held=$(run "$idle")
  rows+="$none $held;"
  echo "round $round: none $none; $idle idle $held" >&2
done
echo "$rows" | tr ';' '\n' | grep . | awk -v idle="$idle" -v rounds="$rounds" -v s="$seconds" '
  { r0[NR]=$1; c0[NR]=$2; r1[NR]=$4; c1[NR]=$5; q[NR]=$4/$1 }
  function med(a,  n, i, j, t) { n=NR; for (i=1;i<=n;i++) s2[i]=a[i];
    for (i=1;i<=n;i++) for (j=i+1;j<=n;j++) if (s2[j]<s2[i]) { t=s2[i]; s2[i]=s2[j]; s2[j]=t }
    return s2[int((n+1)/2)] }
  END {
    printf "\nmedians of %d rounds of %s s at concurrency 32\n", rounds, s
    printf "none held: %.0f/s, %.1f us per registration\n", med(r0), med(c0)
    printf "%d held:  %.0f/s, %.1f us per registration\n", idle, med(r1), med(c1)
    printf "rate with them / without: %.3f\n", med(q)
  }'
