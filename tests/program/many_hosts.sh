#!/usr/bin/env bash
# Many hosts, end to end, on network namespaces this test makes and removes itself:
#   client   10.0.1.2          the load, from an address of its own
#   router   10.0.1.1 (the service address), 10.0.2.1, 10.0.3.1: the balancer host,
#            spreading connections over the instances with deploy/nftables-tamvikregsrv.nft
#   server1  10.0.2.11, server2 10.0.2.12: an instance each, records to the database
#   db1      10.0.3.21 the primary, db2 10.0.3.22 its synchronous standby
# Under load an instance is killed (the test, as the health checker, takes it out of
# the balancer) and the primary database is crashed and its standby promoted. Every
# registration whose client saw a normal close must then be a row on the promoted
# standby, once. Needs root, iproute2, nftables and PostgreSQL's server binaries;
# without them it says why and is skipped (exit status 77).
#   tests/program/many_hosts.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
program=$build/TamvikRegSrv
load=$build/benchmarks/bench_load_generator
skip() { echo "many hosts: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
command -v ip >/dev/null && command -v nft >/dev/null || skip "iproute2 and nftables are not installed"
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -1)
[ -n "$pgbin" ] && [ -x "$pgbin/initdb" ] || skip "the PostgreSQL server binaries are not installed"
id -u postgres >/dev/null 2>&1 || skip "there is no user postgres to run the databases as"
ip netns add tamvik-probe-$$ 2>/dev/null || skip "network namespaces cannot be made here"
ip netns del tamvik-probe-$$

tag=$$
ns() { echo "tv$tag-$1"; }
work=$(mktemp -d)
chmod 755 "$work"
hosts=(client router server1 server2 db1 db2)
cleanup() {
  for host in server1 server2; do
    [ -f "$work/$host.pid" ] && kill -9 "$(cat "$work/$host.pid")" 2>/dev/null || true
  done
  for data in "$work/pg/db1" "$work/pg/db2"; do
    [ -d "$data" ] && runuser -u postgres -- "$pgbin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  done
  for host in "${hosts[@]}"; do ip netns del "$(ns "$host")" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
on() { local host=$1; shift; ip netns exec "$(ns "$host")" "$@"; }

# The hosts and their links: each host a veth to the router, the servers and the
# databases on a bridge of their own network there.
for host in "${hosts[@]}"; do
  ip netns add "$(ns "$host")"
  on "$host" ip link set lo up
done
on router sysctl -qw net.ipv4.ip_forward=1
on router ip link add br2 type bridge
on router ip link add br3 type bridge
on router ip addr add 10.0.2.1/24 dev br2
on router ip addr add 10.0.3.1/24 dev br3
on router ip link set br2 up
on router ip link set br3 up
link() {  # host, its address/prefix, the router's side: an address/prefix, or a bridge
  local host=$1 address=$2 side=$3
  local a=v$tag${host:0:1}${host: -1}a b=v$tag${host:0:1}${host: -1}b
  ip link add "$a" type veth peer name "$b"
  ip link set "$a" netns "$(ns "$host")"
  ip link set "$b" netns "$(ns router)"
  on "$host" ip addr add "$address" dev "$a"
  on "$host" ip link set "$a" up
  if [[ $side == br* ]]; then
    on router ip link set "$b" master "$side"
  else
    on router ip addr add "$side" dev "$b"
  fi
  on router ip link set "$b" up
  on "$host" ip route add default via "${address%.*}.1"
}
link client 10.0.1.2/24 10.0.1.1/24
link server1 10.0.2.11/24 br2
link server2 10.0.2.12/24 br2
link db1 10.0.3.21/24 br3
link db2 10.0.3.22/24 br3

# The balancer, as the deploy recipe has it.
sed -e 's/^define service_address = .*/define service_address = 10.0.1.1/' \
    -e 's/^define instance_0 = .*/define instance_0 = 10.0.2.11/' \
    -e 's/^define instance_1 = .*/define instance_1 = 10.0.2.12/' \
    "$source/deploy/nftables-tamvikregsrv.nft" > "$work/balancer.nft"
on router nft -f "$work/balancer.nft"

# The databases: a primary and its synchronous standby, each on a host of its own, in a
# folder of postgres's.
pg=$work/pg
mkdir "$pg"
echo super > "$pg/pw"
chown -R postgres "$pg"
as_postgres() { local host=$1; shift; on "$host" runuser -u postgres -- "$@"; }
as_postgres db1 "$pgbin/initdb" -D "$pg/db1" -A scram-sha-256 -U postgres --pwfile="$pg/pw" >/dev/null
printf 'host all all 10.0.0.0/8 scram-sha-256\nhost replication all 10.0.0.0/8 scram-sha-256\n' >> "$pg/db1/pg_hba.conf"
pgstart() {  # host, data: the socket beside the data, not in it, where a base backup would copy its lock
  as_postgres "$1" mkdir -p "$2.socket"
  as_postgres "$1" "$pgbin/pg_ctl" -D "$2" -w -l "$2.log" -o "-c listen_addresses='*' -k $2.socket -c fsync=on" \
    start >/dev/null
}
pgstart db1 "$pg/db1"
psql_on() {  # address, database, statement
  on client env PGPASSWORD=super psql -X -q -A -t -h "$1" -U postgres -d "$2" -c "$3"
}
psql_on 10.0.3.21 postgres "CREATE USER tamvik PASSWORD 'bed-secret'" >/dev/null
psql_on 10.0.3.21 postgres "CREATE DATABASE reg OWNER tamvik" >/dev/null
psql_on 10.0.3.21 postgres "ALTER SYSTEM SET synchronous_standby_names = '*'" >/dev/null
psql_on 10.0.3.21 postgres "SELECT pg_reload_conf()" >/dev/null
as_postgres db2 env PGPASSWORD=super "$pgbin/pg_basebackup" -h 10.0.3.21 -U postgres -D "$pg/db2" -R -X stream \
  --checkpoint=fast
pgstart db2 "$pg/db2"

# The instances, each with a hive and files of its own, the databases as one service.
for host in server1 server2; do
  mkdir -p "$work/$host/registry"
  chmod 700 "$work/$host" "$work/$host/registry"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"port"="1800"\r\n"autostart"="true"\r\n"enable log"="true"\r\n"enable data file"="true"\r\n"record database"="host=10.0.3.21,10.0.3.22 dbname=reg user=tamvik password=bed-secret target_session_attrs=read-write connect_timeout=2"\r\n' \
    > "$work/$host/registry/HKEY_LOCAL_MACHINE.reg"
  (cd "$work/$host" && exec ip netns exec "$(ns "$host")" env -u DISPLAY -u WAYLAND_DISPLAY \
     TAMVIKREGSRV_REGISTRY_DIR="$work/$host/registry" "$program" >"$work/$host/out.txt" 2>"$work/$host/err.txt") &
  echo $! > "$work/$host.pid"
  disown  # its end by the test's hand is no news
done
# Both serve through the balancer once their database answers.
for _ in $(seq 100); do
  out=$(on client "$load" 1800 2 0.3 --to 10.0.1.1 --tag warm)
  [ "$(echo "$out" | awk '{print $NF}')" -gt 10 ] && [ "$(echo "$out" | awk '{print $8}')" = 0 ] && break
  sleep 0.2
done

# The load, and what befalls it: an instance killed, then the primary database lost.
(
  sleep 2
  kill -9 "$(cat "$work/server1.pid")"
  # The health checker's part: the dead instance's slot goes to the other.
  on router nft delete element ip tamvikregsrv instances '{ 0 }'
  on router nft add element ip tamvikregsrv instances '{ 0 : 10.0.2.12 }'
  sleep 2
  as_postgres db1 "$pgbin/pg_ctl" -D "$pg/db1" -m immediate stop >/dev/null
  as_postgres db2 "$pgbin/pg_ctl" -D "$pg/db2" -w promote >/dev/null
  # The new primary has no standby of its own yet: it commits without waiting for one.
  psql_on 10.0.3.22 postgres "ALTER SYSTEM RESET synchronous_standby_names" >/dev/null
  psql_on 10.0.3.22 postgres "SELECT pg_reload_conf()" >/dev/null
) &
events=$!
result=$(on client "$load" 1800 16 9 --to 10.0.1.1 --tag bed --acknowledged "$work/acknowledged.txt")
wait "$events"
echo "many hosts: load: $result"

on client env PGPASSWORD=super psql -X -q -A -t -h 10.0.3.22 -U postgres -d reg \
  -c "SELECT encode(message, 'escape') FROM registrations WHERE message LIKE 'bed-%'" | sort > "$work/rows.txt"
sort "$work/acknowledged.txt" > "$work/acked.txt"
acked=$(wc -l < "$work/acked.txt")
missing=$(comm -23 "$work/acked.txt" <(sort -u "$work/rows.txt") | wc -l)
twice=$(uniq -d "$work/rows.txt" | wc -l)
resets=$(echo "$result" | awk '{print $8}')
echo "many hosts: $acked acknowledged, $missing of them missing on the promoted standby, $twice rows twice, $resets resets"
failed=0
[ "$acked" -gt 100 ] || { echo "many hosts: too few acknowledged registrations to tell anything"; failed=1; }
[ "$missing" = 0 ] || { comm -23 "$work/acked.txt" <(sort -u "$work/rows.txt") | head; failed=1; }
[ "$twice" = 0 ] || failed=1
[ "$resets" -gt 0 ] || { echo "many hosts: nothing was reset: the faults came too late"; failed=1; }
grep -h "record database" "$work"/server*/out.txt | head -4 || true
exit $failed
