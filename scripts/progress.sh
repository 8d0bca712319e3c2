# Shown progress of a long build step, for scripts/setup and scripts/test
# (sourced by them; not run on its own).
#
#   run_logged <log> <prefix> <command...>
#
# Runs the command with its whole output appended to <log>: on a terminal
# the latest [done/total] line of a build stands on one line, elsewhere (a
# CI log) every such line is printed; the rest (compiler commands, warnings,
# what a configure step says) stays in the log. When the command fails, the
# log's end is printed, after a line beginning "<prefix>:".

show_progress() {
  local log=$1 tty=0 width=100 line
  if [ -t 1 ]; then tty=1; width=$(tput cols 2>/dev/null || echo 100); fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    line=${line#"${line%%[![:space:]]*}"}  # pip indents what the build prints
    case "$line" in
      \[[0-9]*/[0-9]*\]*)
        if ((tty)); then printf '\r\033[K  %.*s' $((width - 3)) "$line"; else printf '  %s\n' "$line"; fi ;;
    esac
  done
  if ((tty)); then printf '\r\033[K'; fi
}

run_logged() {
  local log=$1 prefix=$2 status=0
  shift 2
  mkdir -p "$(dirname "$log")"
  "$@" 2>&1 | show_progress "$log" || status=$?
  if ((status)); then
    echo "$prefix: the step failed (exit $status); its last lines follow, the whole output is in $log" >&2
    tail -n 60 "$log" >&2
  fi
  return "$status"
}
