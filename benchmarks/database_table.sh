#!/usr/bin/env bash
# What keeping the records in PostgreSQL costs: the real program without a display with
# its synced data file alone, against the program with the record database alone (a
# throwaway cluster on this machine, synchronous_commit on), run interleaved at
# concurrency 1, 4 and 32. For each: registrations per second and the server's CPU per
# registration (the program's, not the database's). Prints the medians of the rounds
# and the ratios. Needs PostgreSQL's server binaries (run as postgres when run as root).
# Loopback only; every run is bounded in time.
# Usage: benchmarks/database_table.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
source "$(dirname "$0")/servers.sh"  # with the arguments: BUILD_DIR ROUNDS SECONDS
ticks=$(getconf CLK_TCK)
pgbin=$(ls -d /usr/lib/postgresql/*/bin | tail -1)
as=()
[ "$(id -u)" = 0 ] && as=(runuser -u postgres --)
pg=$work/pg
mkdir -p "$pg"
chmod 777 "$work" "$pg"
dbport=$((port + 1))
"${as[@]}" "$pgbin/initdb" -D "$pg/data" -A trust -U postgres >/dev/null
"${as[@]}" "$pgbin/pg_ctl" -D "$pg/data" -w -l "$pg/log" \
  -o "-p $dbport -k $pg -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on" start >/dev/null
trap '"${as[@]}" "$pgbin/pg_ctl" -D "$pg/data" -m fast stop >/dev/null 2>&1; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
psql -X -q -h 127.0.0.1 -p "$dbport" -U postgres -d postgres -c "CREATE DATABASE reg" >/dev/null

# One run against the server now listening: "rate cpu_us_per_registration".
measure() {  # concurrency
  local before out after
  before=$(awk '{print $14 + $15}' "/proc/$server/stat")
  out=$("$load" "$port" "$1" "$seconds" 0)
  after=$(awk '{print $14 + $15}' "/proc/$server/stat")
  echo "$out" | awk -v b="$before" -v a="$after" -v t="$ticks" \
    '{n=$NF; printf "%s %.1f\n", $2, (n > 0 ? (a - b) / t * 1e6 / n : 0)}'
}
start_with() {  # more hive values
  write_hive "$work" "$port" "$1"
  rm -f "$work/log.txt" "$work/data.txt"
  (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY TAMVIKREGSRV_REGISTRY_DIR="$work/registry" \
     "$program" >/dev/null 2>"$work/program.err") &
  server=$!
  wait_listening
  # Until the database answers, clients are reset: wait for it.
  for _ in $(seq 100); do
    "$load" "$port" 1 0.2 0 | awk '{exit !($8 == 0 && $NF > 0)}' && break
    sleep 0.1
  done
}

declare -A results
database='"record database"="host=127.0.0.1 port='$dbport' dbname=reg user=postgres"\r\n'
for round in $(seq "$rounds"); do
  for c in 1 4 32; do
    start_with ""
    file=$(measure "$c"); stop_server
    start_with "$database"'"enable data file"="false"\r\n'
    db=$(measure "$c"); stop_server
    set -- $file $db
    results[$c]+="$1 $2 $3 $4;"
    echo "round $round concurrency $c: synced file $1/s ${2}us, database $3/s ${4}us" >&2
  done
done

median() {  # field number, rows separated by ';'
  echo "$2" | tr ';' '\n' | grep . | awk -v f="$1" '{print $f}' | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'
}
ratio_median() {  # numerator field, denominator field, rows
  echo "$3" | tr ';' '\n' | grep . | awk -v a="$1" -v b="$2" '{printf "%.3f\n", $a / $b}' | sort -g |
    awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'
}
printf '\nmedians of %s rounds of %s s\n' "$rounds" "$seconds"
printf '%-12s %12s %12s %10s %10s %12s %12s\n' concurrency "reg/s file" "reg/s db" "us file" "us db" "rate db/file" "cpu db/file"
for c in 1 4 32; do
  r=${results[$c]}
  printf '%-12s %12s %12s %10s %10s %12s %12s\n' "$c" "$(median 1 "$r")" "$(median 3 "$r")" "$(median 2 "$r")" \
    "$(median 4 "$r")" "$(ratio_median 3 1 "$r")" "$(ratio_median 4 2 "$r")"
done
