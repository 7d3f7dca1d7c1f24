#!/usr/bin/env bash
# Installs the built packages into a fresh Debian 12 root and plays the default session
# against the installed server there (packaging/installed-session.sh), with nothing of the
# build or the source tree around. Run scripts/package.sh first. Needs root and the
# fresh-run tool (../shared/tools/fresh-run, or FRESH_RUN=PATH); not part of CI.
#   scripts/install-check.sh [PACKAGE_FOLDER]      default: build/package/packages
set -euo pipefail
cd "$(dirname "$0")/.."
packages=${1:-build/package/packages}
fresh_run=${FRESH_RUN:-}
for candidate in ../shared/tools/fresh-run ../../shared/tools/fresh-run; do
  [ -n "$fresh_run" ] || { [ -x "$candidate" ] && fresh_run=$(realpath "$candidate"); } || true
done
[ -n "$fresh_run" ] || { echo "install-check: no fresh-run tool (set FRESH_RUN)" >&2; exit 2; }
shopt -s nullglob
debs=("$packages"/tazo_*.deb "$packages"/tazo-server_*.deb)
[ "${#debs[@]}" -eq 2 ] || { echo "install-check: no packages in $packages (scripts/package.sh makes them)" >&2; exit 2; }

# fresh-run starts from a clone of a git folder: one that holds just the packages and the
# script that runs inside.
work=$(mktemp -d /var/tmp/tazo-install-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "${debs[@]}" packaging/installed-session.sh "$work/"
git -C "$work" init -q
git -C "$work" add .
git -C "$work" -c user.name=install-check -c user.email=install-check@localhost commit -qm "packages to install"

set +e
"$fresh_run" "$work" 'bash installed-session.sh' 2>&1 | tee "$work/run.log"
status=${PIPESTATUS[0]}
set -e
# fresh-run leaves its root behind; remove it once nothing is mounted in it any more.
root=$(sed -n 's/^fresh root left at \(.*\) (rm -rf.*/\1/p' "$work/run.log" | tail -1)
if [ -n "$root" ] && [ -d "$root" ] && ! findmnt -rn -o TARGET | grep -q "^$root/"; then
  rm -rf "$root"
fi
if grep -q "== install check passed" "$work/run.log" && [ "$status" -eq 0 ]; then
  echo "install-check: passed"
else
  echo "install-check: FAILED (status $status)"
  exit 1
fi
