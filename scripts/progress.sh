# Shown progress of a long build step, and the check that it wrote no
# compiler warning, for scripts/setup and scripts/test (sourced by them; not
# run on its own).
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

#   check_warnings <log> <prefix> <build dir>
#
# Fails when the build whose output is in <log> wrote a compiler warning (a
# build must write none), naming each warning after the object it came from.
# Those objects are removed, so that the next build compiles them again and
# shows their warnings again rather than taking them as up to date. (A check
# of the log rather than -Werror: the whole build still runs, and every
# warning it writes is listed at once. Ninja's own notes, such as one that it
# recovered a log cut short, are not the compiler's and are let through.)
check_warnings() {
  local log=$1 prefix=$2 dir=$3 found obj
  found=$(awk '
    /^[[:space:]]*\[[0-9]+\/[0-9]+\] / {
      obj = ""
      if (match($0, /Building CXX object [^ ]+/)) obj = substr($0, RSTART + 20, RLENGTH - 20)
      next
    }
    /^[[:space:]]*ninja: / { next }
    /: warning: / { sub(/^[[:space:]]+/, ""); print obj "\t" $0 }
  ' "$log")
  [ -z "$found" ] && return 0
  echo "$prefix: the build wrote $(printf '%s\n' "$found" | wc -l) compiler warnings, and a build must write none;" \
    "each follows after the object it came from (the whole output is in $log):" >&2
  printf '%s\n' "$found" | sed 's/^\([^\t]*\)\t/  \1: /' >&2
  printf '%s\n' "$found" | cut -f1 | sort -u | while IFS= read -r obj; do
    if [ -n "$obj" ]; then rm -f "$dir/$obj"; fi
  done
  return 1
}
