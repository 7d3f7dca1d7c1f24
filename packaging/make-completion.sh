#!/usr/bin/env bash
# Writes the bash completion of a CLI11 program from its own --help texts, subcommands
# included, so that the completion follows the program's options as they change.
#   make-completion.sh PROGRAM NAME OUT
set -euo pipefail
program=$1 name=$2 out=$3
fn="_${name//-/_}"

declare -A subs opts values
# The "Subcommands:", "Options:" sections of one help text. Paths are "_" for the program
# itself and "_ SUB ..." below it (an array key cannot be empty).
read_help() {
  local path=$1 section="" line word
  local help
  # shellcheck disable=SC2086
  help=$("$program" ${path#_} --help 2>&1) || true
  while IFS= read -r line; do
    case $line in
      Options:*) section=options; continue ;;
      Subcommands:*) section=subcommands; continue ;;
      Positionals:*|"") section=""; continue ;;
    esac
    [[ $line == "  "* ]] || { section=""; continue; }
    line=${line#  }
    [[ $line == " "* ]] && continue  # the continued description of an option
    case $section in
      options)
        local names=${line%% *} rest=${line#* }
        names=${names//,/ }
        for word in $names; do
          [[ $word == --* ]] || continue
          opts[$path]+=" $word"
          # An option whose help shows a value type takes a value.
          if [[ $rest =~ ^(TEXT|INT|UINT|FLOAT) ]] || [[ $word == --config ]]; then values[$path]+=" $word"; fi
        done ;;
      subcommands)
        word=${line%% *}
        subs[$path]+=" $word"
        read_help "$path $word" ;;
    esac
  done <<<"$help"
}
read_help _
trim() { local s=$1; echo "${s# }"; }

{
  echo "# bash completion for $name, made from its --help by packaging/make-completion.sh"
  echo "declare -gA ${fn}_subcommands=() ${fn}_options=() ${fn}_values=()"
  for path in $(printf '%s\n' "${!opts[@]}" "${!subs[@]}" | tr ' ' '\001' | sort -u); do
    p=${path//$'\001'/ }
    printf '%s_subcommands[%q]=%q\n' "$fn" "$p" "$(trim "${subs[$p]:-}")"
    printf '%s_options[%q]=%q\n' "$fn" "$p" "$(trim "${opts[$p]:-}")"
    printf '%s_values[%q]=%q\n' "$fn" "$p" "$(trim "${values[$p]:-}")"
  done
  cat <<BODY
$fn() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]} path=_ i w
  # The subcommands typed so far pick the options offered.
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=\${COMP_WORDS[i]}
    if [[ " \${${fn}_subcommands[\$path]} " == *" \$w "* ]]; then path="\$path \$w"; fi
  done
  COMPREPLY=()
  if [[ " \${${fn}_values[\$path]} " == *" \$prev "* ]]; then
    case \$prev in
      --log-level) COMPREPLY=(\$(compgen -W "trace debug info warn error critical off" -- "\$cur")) ;;
      --database) COMPREPLY=(\$(compgen -f -- "\$cur") \$(compgen -W "postgresql:// sqlite:" -- "\$cur")) ;;
      *) COMPREPLY=(\$(compgen -f -- "\$cur")) ;;
    esac
    return 0
  fi
  if [[ \$cur == -* ]]; then
    COMPREPLY=(\$(compgen -W "\${${fn}_options[\$path]}" -- "\$cur"))
  else
    COMPREPLY=(\$(compgen -W "\${${fn}_subcommands[\$path]}" -- "\$cur"))
    [[ \${#COMPREPLY[@]} -gt 0 ]] || COMPREPLY=(\$(compgen -f -- "\$cur"))
  fi
  return 0
}
complete -o filenames -F $fn $name
BODY
} >"$out"
