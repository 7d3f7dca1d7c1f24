#!/usr/bin/env bash
# Writes a program's man page with help2man from its --help and --version, with the help of
# every subcommand and the sections of an include file.
#   make-manpage.sh PROGRAM NAME DESCRIPTION INCLUDE OUT.1.gz
set -euo pipefail
program=$1 name=$2 description=$3 include=$4 out=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Subcommands, found in the "Subcommands:" sections, depth first.
subcommands() {
  local path=$1 line section=""
  # shellcheck disable=SC2086
  while IFS= read -r line; do
    case $line in
      Subcommands:*) section=1; continue ;;
      "") section=""; continue ;;
    esac
    if [[ -n $section && $line == "  "[a-z]* ]]; then
      local word=${line#  }
      word=${word%% *}
      echo "${path:+$path }$word"
      subcommands "${path:+$path }$word"
    fi
  done < <("$program" $path --help 2>&1 || true)
}

{
  cat "$include"
  mapfile -t subs < <(subcommands "")
  if [ "${#subs[@]}" -gt 0 ]; then
    echo "[COMMANDS]"
    for s in "${subs[@]}"; do
      echo ".SS \"$name $s\""
      echo ".nf"
      # shellcheck disable=SC2086
      "$program" $s --help 2>&1 | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/^Usage: [^ ]*/Usage: '"$name"'/'
      echo ".fi"
    done
  fi
} >"$work/include.h2m"

help2man --no-info --section 1 --name "$description" --include "$work/include.h2m" \
  --output "$work/$name.1" "$program"
# The page names the program as it is installed, not the path it was built at.
sed -i "s|$(dirname "$program")/||g" "$work/$name.1"
gzip -9n <"$work/$name.1" >"$out"
