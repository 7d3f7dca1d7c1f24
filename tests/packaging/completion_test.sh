#!/usr/bin/env bash
# The generated bash completions offer what each command line position takes.
#   completion_test.sh FOLDER_WITH_tazo.bash_AND_tazo-server.bash
set -uo pipefail
dir=$1
# shellcheck source=/dev/null
source "$dir/tazo.bash" && source "$dir/tazo-server.bash" || { echo "cannot load the completions"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/issuer.pem"
failed=0

# complete WORD... : COMPREPLY for the last word of the command line.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_${1//-/_}"
}
# offers EXPECTED WORD... / withholds UNWANTED WORD...
offers() {
  local want=$1; shift
  complete_line "$@"
  if [[ " ${COMPREPLY[*]} " != *" $want "* ]]; then
    echo "FAIL: '$*' offers '${COMPREPLY[*]}', not $want"; failed=1
  fi
}
withholds() {
  local unwanted=$1; shift
  complete_line "$@"
  if [[ " ${COMPREPLY[*]} " == *" $unwanted "* ]]; then
    echo "FAIL: '$*' offers $unwanted"; failed=1
  fi
}

offers --database tazo-server --data
offers --database-connections tazo-server --data
offers --version tazo-server --ver
offers add-player tazo-server ad
offers warn tazo-server --log-level w
offers postgresql:// tazo-server --database post
offers "$tmp/issuer.pem" tazo-server --public-key "$tmp/iss"
offers "$tmp/issuer.pem" tazo-server --config "$tmp/iss"
withholds --database tazo-server add-player --da
offers play tazo pl
offers --server tazo play --se
offers --fresh tazo play --fr
offers recognise tazo tracker re
offers --show-secrets tazo save inspect --sh
withholds --server tazo save --se
withholds --show-secrets tazo save encode --sh
# A flag without a value is followed by options, not file names.
offers --json tazo play --fresh --js
offers "$tmp/issuer.pem" tazo play --data "$tmp/iss"

[ "$failed" -eq 0 ] && echo "completions: every case passed"
exit "$failed"
