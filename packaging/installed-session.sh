#!/usr/bin/env bash
# Runs inside a fresh Debian 12 root, in a folder that holds the tazo and tazo-server
# packages (scripts/install-check.sh puts it there): installs them, checks what they
# install, starts the installed server as an unprivileged user the way its systemd unit
# would, and plays the default session against it with the installed tazo; then the same
# with two server instances on one PostgreSQL.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
step() { echo; echo "== $*"; }
fail() { echo "install check FAILED: $*"; exit 1; }

step "installing the packages"
apt-get update -qq
apt-get install -y -qq --no-install-recommends ./tazo_*.deb ./tazo-server_*.deb >/dev/null
dpkg-query -W -f='${Package} ${Version} ${Installed-Size} kB, depends: ${Depends}\n' tazo tazo-server
tazo --version
tazo-server --version

step "what the packages install"
for f in /usr/share/man/man1/tazo.1.gz /usr/share/man/man1/tazo-server.1.gz \
         /usr/share/bash-completion/completions/tazo /usr/share/bash-completion/completions/tazo-server \
         /lib/systemd/system/tazo-server.service /etc/tazo-server/tazo-server.toml /etc/default/tazo-server \
         /usr/share/tazo/sessions/default.tazo /usr/share/tazo-server/pack.json; do
  [ -e "$f" ] || fail "$f is missing"
  echo "  $f"
done
[ "$(stat -c '%a %U' /etc/default/tazo-server)" = "600 root" ] || fail "/etc/default/tazo-server is not root's alone"
completion=$(bash -c 'source /usr/share/bash-completion/completions/tazo-server
  COMP_WORDS=(tazo-server --data); COMP_CWORD=1; _tazo_server; echo "${COMPREPLY[*]}"')
echo "  completion of 'tazo-server --data': $completion"
[[ " $completion " == *" --database "* ]] || fail "the completion of tazo-server"
zcat /usr/share/man/man1/tazo-server.1.gz | grep -q 'TAZO_SERVER_DATABASE' || fail "the man page of tazo-server"
# man-db: systemd-analyze checks the man page the unit names.
apt-get install -y -qq --no-install-recommends systemd man-db >/dev/null
man -w tazo-server >/dev/null && man -w tazo >/dev/null || fail "man finds no page"
systemd-analyze verify /lib/systemd/system/tazo-server.service || fail "systemd-analyze verify"
echo "  systemd-analyze verify: the unit is sound"
echo "  unit security: $(systemd-analyze security --offline=true /lib/systemd/system/tazo-server.service 2>/dev/null | tail -1)"

step "a data folder and its games-services key"
data=/root/tazo-data
printf 'quit\n' >/tmp/quit.tazo
tazo play --data "$data" --server http://127.0.0.1:9/ /tmp/quit.tazo >/tmp/first.log 2>&1 || true
[ -f "$data/gamesvc/public-key.pem" ] || { cat /tmp/first.log; fail "no key in the data folder"; }
install -m 0644 "$data/gamesvc/public-key.pem" /etc/tazo-server/issuer.pem
sed -i 's|^#public-key = .*|public-key = ["/etc/tazo-server/issuer.pem"]|' /etc/tazo-server/tazo-server.toml

# As the unit runs it: an unprivileged user, its state folder as the working folder, the
# environment file, the settings file.
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
start_server() {  # PORT LOG [DATABASE]
  local port=$1 log=$2 database=${3:-/var/lib/tazo-server/tazo-server.db}
  (
    set -a
    # shellcheck source=/dev/null
    . /etc/default/tazo-server
    set +a
    cd /var/lib/tazo-server
    umask 0077
    TAZO_SERVER_DATABASE=$database exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
      tazo-server --config /etc/tazo-server/tazo-server.toml --port "$port" ${TAZO_SERVER_OPTIONS:-}
  ) >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "listening on" "$log" && break; sleep 0.1; done
  grep "listening on" "$log" || { cat "$log"; fail "the server on port $port did not start"; }
}
play() {  # URL SCRIPT LOG
  if tazo play --data "$data" --server "$1" $2 >"$3" 2>&1; then
    tail -n 4 "$3"
  else
    tail -n 40 "$3"; fail "the session against $1 failed"
  fi
}
cat >/tmp/kept.tazo <<'SESSION'
# The collection the server kept: three medallions before any scan.
signin ok
start
expect scene MainMenu within 20
wait 3
press DeckButton
wait 1.5
expect text "Total Collection : 3/150"
quit
SESSION

step "the installed server on SQLite (the unit's default)"
install -d -o nobody -g nogroup -m 0700 /var/lib/tazo-server
start_server 18080 /tmp/sqlite-server.log
play http://127.0.0.1:18080/ "" /tmp/play-sqlite.log
kill "${pids[-1]}"; wait "${pids[-1]}" || true
start_server 18080 /tmp/sqlite-server-2.log
echo "-- after a restart the server still has the three:"
play http://127.0.0.1:18080/ /tmp/kept.tazo /tmp/kept-sqlite.log
ls -l /var/lib/tazo-server

step "two instances of the installed server on one PostgreSQL"
mkdir -p /etc/postgresql-common
[ -e /etc/postgresql-common/createcluster.conf ] || echo "create_main_cluster = false" >/etc/postgresql-common/createcluster.conf
UCF_FORCE_CONFFOLD=1 apt-get install -y -qq --no-install-recommends postgresql-15 >/dev/null
pg=/tmp/pg
install -d -o nobody -g nogroup -m 0700 "$pg"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
(cd "$pg" && as_nobody /usr/lib/postgresql/15/bin/initdb -D "$pg/data" -U tazo -A trust -E UTF8 --no-locale >/dev/null)
printf "listen_addresses = ''\nunix_socket_directories = '%s'\n" "$pg" >>"$pg/data/postgresql.conf"
(cd "$pg" && as_nobody /usr/lib/postgresql/15/bin/pg_ctl -D "$pg/data" -l "$pg/log" -w start >/dev/null)
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cd /; setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/lib/postgresql/15/bin/pg_ctl -D /tmp/pg/data -m fast -w stop >/dev/null 2>&1 || true' EXIT
as_nobody psql -h "$pg" -U tazo -d postgres -qc "CREATE DATABASE tazo"
uri="postgresql:///tazo?host=$pg&user=tazo"
start_server 18081 /tmp/pg-server-a.log "$uri"
start_server 18082 /tmp/pg-server-b.log "$uri"
echo "-- the default session through instance A:"
play http://127.0.0.1:18081/ "" /tmp/play-pg.log
echo "-- instance B has the three:"
play http://127.0.0.1:18082/ /tmp/kept.tazo /tmp/kept-pg.log
as_nobody psql -h "$pg" -U tazo -d tazo -Atc "SELECT 'players ' || count(*) FROM player" \
  -c "SELECT 'unlocks ' || count(*) FROM unlock" -c "SELECT 'schema version ' || version FROM tazo_schema"

step "install check passed"
