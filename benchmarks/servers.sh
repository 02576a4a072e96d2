# The servers the benchmark scripts measure, started and stopped the same way for
# each: the program without a display (or shown on a display), and the reference
# collector. Sourced with the script's arguments [BUILD_DIR] [ROUNDS] [SECONDS]; sets
# $build, $rounds, $seconds, $program, $load, $collector, a $work folder removed at
# exit, and a $port.
build=$(realpath "${1:-build}")
rounds=${2:-5}
seconds=${3:-3}
program=${PROGRAM:-$build/TamvikRegSrv}  # PROGRAM=... measures another build of it
load=$build/benchmarks/bench_load_generator
collector=$build/benchmarks/bench_reference_collector
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((5000 + RANDOM % 4000))

write_hive() {  # $1: a folder of its own (default $work), $2: its port (default $port), $3: more values
  local dir=${1:-$work}
  mkdir -p "$dir/registry"
  chmod 700 "$dir" "$dir/registry"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"port"="%s"\r\n"autostart"="true"\r\n"enable log"="true"\r\n"enable data file"="true"\r\n"log file"="%s/log.txt"\r\n"data file"="%s/data.txt"\r\n%b' \
    "${2:-$port}" "$dir" "$dir" "${3:-}" > "$dir/registry/HKEY_LOCAL_MACHINE.reg"
}

# An instance of its own beside the others: folder, port, more hive values; its pid in $instance.
start_instance() {
  write_hive "$1" "$2" "${3:-}"
  rm -f "$1/log.txt" "$1/data.txt"
  (cd "$1" && exec env -u DISPLAY -u WAYLAND_DISPLAY TAMVIKREGSRV_REGISTRY_DIR="$1/registry" \
     "$program" >/dev/null 2>"$1/program.err") &
  instance=$!
  local saved=$port; port=$2; wait_listening; port=$saved
}

wait_listening() {
  for _ in $(seq 2000); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.005
  done
  return 1
}

start_program() {  # $1: a command prefix (strace...), may be empty; $2: a display to show it on; $3: more hive values
  write_hive "" "" "${3:-}"
  rm -f "$work/log.txt" "$work/data.txt"
  local display=(-u DISPLAY)
  [ -n "${2:-}" ] && display=(DISPLAY="$2")
  (cd "$work" && exec env -u WAYLAND_DISPLAY "${display[@]}" TAMVIKREGSRV_REGISTRY_DIR="$work/registry" \
     ${1:-} "$program" >/dev/null 2>"$work/program.err") &
  server=$!
  wait_listening
}

start_collector() {  # $1: --sync for the collector that syncs once per wake-up
  rm -f "$work/clog.txt" "$work/cdata.txt"
  "$collector" "$port" "$work/clog.txt" "$work/cdata.txt" ${1:-} >/dev/null &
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


ticks=$(getconf CLK_TCK)

cpu_ticks() {  # the server's utime + stime
  awk '{print $14 + $15}' "/proc/$server/stat"
}

# One run against the server now listening: "rate cpu_us_per_registration registrations".
measure() {  # concurrency
  local before out after
  before=$(cpu_ticks)
  out=$("$load" "$port" "$1" "$seconds" 0)
  after=$(cpu_ticks)
  echo "$out" | awk -v b="$before" -v a="$after" -v t="$ticks" \
    '{n=$NF; printf "%s %.1f %d\n", $2, (n > 0 ? (a - b) / t * 1e6 / n : 0), n}'
}
