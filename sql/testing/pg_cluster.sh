#!/usr/bin/env bash
# Starts or stops the private PostgreSQL cluster of the SQL tests:
#   pg_cluster.sh start DIR   a cluster listening only on a socket; DIR/socket
#                             names the socket's folder
#   pg_cluster.sh stop DIR    stops it and removes its files
#   pg_cluster.sh halt DIR    stops the server as an administrator does
#                             (fast: its sessions are ended), its files kept
#   pg_cluster.sh resume DIR  starts the halted server again
# A cluster that cannot start leaves its reason in DIR/reason, and the tests
# that need it skip with that reason; the script itself succeeds then, so
# that the tests still run and say why.
# As root the server runs as the user postgres, in a folder of its own under
# the system's temporary folder (the build tree may be out of its reach).
set -uo pipefail
cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|halt|resume DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bin=""
for d in /usr/lib/postgresql/*/bin; do
  [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && bin=$d
done

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop() {
  [ -f "$dir/cluster" ] || return 0
  local data
  data=$(cat "$dir/cluster")
  if [ -n "$bin" ] && [ -d "$data/data" ]; then
    as_server "$bin/pg_ctl" -D "$data/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  case "$data" in
    "$dir"/* | "${TMPDIR:-/tmp}"/velt-pg.*) rm -rf "$data" ;;
  esac
  rm -f "$dir/cluster" "$dir/socket"
}

# The server of the cluster started in DIR: pg_ctl with the arguments.
ctl() {
  local data
  data=$(cat "$dir/cluster" 2>/dev/null) || return 1
  [ -n "$bin" ] && [ -d "$data/data" ] || return 1
  as_server "$bin/pg_ctl" -D "$data/data" "$@"
}

serve() {
  local data
  data=$(cat "$dir/cluster")
  ctl -l "$data/server.log" -w -t 60 start -o "-k $data -c listen_addresses='' -c fsync=off" >/dev/null 2>&1
}

fail() {
  echo "$1" >"$dir/reason"
  echo "PostgreSQL cluster not started: $1" >&2
  exit 0
}

case "$cmd" in
  stop)
    stop
    rm -f "$dir/reason"
    exit 0
    ;;
  halt)
    ctl -m fast -w stop >/dev/null 2>&1
    exit $?
    ;;
  resume)
    serve
    exit $?
    ;;
  start) ;;
  *)
    echo "usage: $0 start|stop|halt|resume DIR" >&2
    exit 2
    ;;
esac

stop
rm -f "$dir/reason"
[ -n "$bin" ] || fail "no PostgreSQL server binaries under /usr/lib/postgresql/*/bin"
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || fail "running as root and there is no user postgres to run the server as"
  data=$(mktemp -d "${TMPDIR:-/tmp}/velt-pg.XXXXXX") || fail "no folder under ${TMPDIR:-/tmp}"
  chown postgres "$data" || fail "cannot give $data to the user postgres"
else
  data="$dir/pg"
  rm -rf "$data"
  mkdir -p "$data"
fi
chmod 0700 "$data"
echo "$data" >"$dir/cluster"
log="$data/server.log"
if ! out=$(as_server "$bin/initdb" -D "$data/data" -U velt -A trust -E LATIN1 --locale=C --no-sync 2>&1); then
  fail "initdb failed: $(echo "$out" | tail -n 1)"
fi
if ! serve; then
  fail "the server did not start: $(tail -n 1 "$log" 2>/dev/null)"
fi
if ! out=$(as_server "$bin/createdb" -h "$data" -U velt velt 2>&1); then
  fail "createdb velt failed: $(echo "$out" | tail -n 1)"
fi
echo "$data" >"$dir/socket"
exit 0
