# SPDX-License-Identifier: MIT
# bash completion for tavrin-analyze: its options, the values of --key-notation,
# and files and folders. The options must be those of tavrin-analyze --help (a
# test compares them); one that takes a value also gets its case below.

_tavrin_analyze_options='--write-tags --key-notation --skip-tagged --json --timeline --tracks -j --jobs -h --help --version --'

_tavrin_analyze() {
  local cur prev words cword
  _init_completion -s || return

  # After "--" every word is a file.
  local i
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && { _filedir; return; }
  done

  case $prev in
    --key-notation)
      COMPREPLY=($(compgen -W 'standard camelot' -- "$cur"))
      return
      ;;
    -j | --jobs)
      return  # a number: nothing to offer
      ;;
  esac
  # --key-notation=VALUE, split by _init_completion -s
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$_tavrin_analyze_options" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _tavrin_analyze tavrin-analyze
