#!/usr/bin/env bash
# `cmake --install` of a build into a fresh prefix: the standard layout, and an installed
# tazo-server that finds its content pack beside itself.
#   install_test.sh BUILD_FOLDER
set -uo pipefail
build=$1
stage=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$stage"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$stage/prefix" >"$stage/install.log" 2>&1 || { cat "$stage/install.log"; exit 1; }
p=$stage/prefix
for f in bin/tazo bin/tazo-play bin/tazo-tracker bin/tazo-server \
         share/tazo/content/pack.json share/tazo/sessions/default.tazo share/tazo-server/pack.json \
         share/bash-completion/completions/tazo share/bash-completion/completions/tazo-server \
         lib/systemd/system/tazo-server.service etc/tazo-server/tazo-server.toml etc/default/tazo-server; do
  [ -e "$p/$f" ] || fail "$f is not installed"
done
if command -v help2man >/dev/null; then
  for f in share/man/man1/tazo.1.gz share/man/man1/tazo-server.1.gz; do
    [ -e "$p/$f" ] || fail "$f is not installed"
  done
  zcat "$p/share/man/man1/tazo-server.1.gz" | grep -q -- 'database\\-connections' || fail "the man page lacks an option"
  zcat "$p/share/man/man1/tazo.1.gz" | grep -q '^\.SS "tazo play"' || fail "the man page lacks the play command"
fi
[ "$(stat -c %a "$p/etc/default/tazo-server")" = 600 ] || fail "the environment file is readable by others"
grep -q "^ExecStart=.*/tazo-server --config " "$p/lib/systemd/system/tazo-server.service" || fail "unit: ExecStart"
grep -q "^DynamicUser=yes" "$p/lib/systemd/system/tazo-server.service" || fail "unit: DynamicUser"

"$p/bin/tazo-server" --version | grep -q "^tazo-server [0-9]" || fail "tazo-server --version"
"$p/bin/tazo" --version | grep -q "^tazo [0-9]" || fail "tazo --version"
# The play command is a program beside tazo: the installed one starts the installed one.
play_help=$("$p/bin/tazo" play --help 2>&1)
[[ $play_help == *--server* ]] || fail "tazo play --help: $play_help"
# The installed server loads the installed content pack, whatever the source tree has.
"$p/bin/tazo-server" --port 0 --database "$stage/server.db" >"$stage/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "listening on" "$stage/server.log" && break; sleep 0.1; done
grep -q "content pack $p/share/tazo-server/pack.json" "$stage/server.log" || fail "content pack: $(cat "$stage/server.log")"
grep -q "listening on http://127.0.0.1:" "$stage/server.log" || fail "the installed server did not start"

[ "$failed" -eq 0 ] && echo "install: every check passed"
exit "$failed"
