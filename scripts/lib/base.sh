# Sourced by the scripts: their name in messages, waiting for a condition, the tools they need,
# and ending what they started when they end. Works with and without `set -euo pipefail`, and
# in an interactive shell (which gets no trap until something is handed to qo_on_exit).
#
#   QO_NAME                       the name in messages (default: the script's file name)
#   qo_wait_until [-q] SECONDS COMMAND...
#                                 runs COMMAND (output discarded) every 0.1 s until it succeeds;
#                                 1 once SECONDS (whole ones) have passed, saying so on standard
#                                 error unless -q
#   qo_need_tools HINT TOOL...    ends the script when a TOOL is not on PATH, naming HINT
#   qo_on_exit COMMAND...         run when the script ends, newest first
#   qo_on_exit_first COMMAND...   run when the script ends before everything of qo_on_exit, in
#                                 order (a look at the screen before what is on it goes)
#   qo_track PID                  end the process when the script ends (TERM, then wait)
#   qo_on_exit rm -rf DIR         and a temporary folder goes with all in it
#   qo_end_process PID            TERM and wait for one process, quietly
# shellcheck shell=bash
[ -n "${QO_LIB_BASE:-}" ] && return 0
QO_LIB_BASE=1
: "${QO_NAME:=$(basename -- "$0")}"
QO_EXIT_FIRST=()
QO_EXIT=()

qo_wait_until() {
  local quiet=
  if [ "$1" = -q ]; then
    quiet=1
    shift
  fi
  # The clock in microseconds (whatever the locale's decimal sign), so a slow condition does not
  # stretch the time-out.
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ "${EPOCHREALTIME//[!0-9]/}" -ge "$deadline" ]; then
      [ -n "$quiet" ] || echo "$QO_NAME: timed out waiting for: $*" >&2
      return 1
    fi
    sleep 0.1
  done
}

qo_need_tools() {
  local hint="$1" tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "$QO_NAME: $tool is missing; $hint" >&2
      exit 1
    }
  done
}

qo_end_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Each entry is kept as one quoted command line and run through eval, so arguments with spaces
# stay whole.
qo_on_exit() {
  QO_EXIT+=("$(printf '%q ' "$@")")
  trap _qo_run_exit EXIT
}
qo_on_exit_first() {
  QO_EXIT_FIRST+=("$(printf '%q ' "$@")")
  trap _qo_run_exit EXIT
}
qo_track() { qo_on_exit qo_end_process "$1"; }

# The script's exit status stays what it was: the trap ends without an exit of its own. A failing
# step of the cleanup does not stop the others, and a second signal does not start it again.
_qo_run_exit() {
  trap - EXIT INT TERM
  set +e
  local i
  for ((i = 0; i < ${#QO_EXIT_FIRST[@]}; i++)); do eval "${QO_EXIT_FIRST[$i]}"; done
  for ((i = ${#QO_EXIT[@]} - 1; i >= 0; i--)); do eval "${QO_EXIT[$i]}"; done
  QO_EXIT_FIRST=()
  QO_EXIT=()
}
