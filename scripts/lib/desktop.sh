# Sourced by the scripts and tests that need a virtual desktop: an X server (Xvfb) on a display
# number it picks itself, a window manager (openbox) and a notification area (trayer), each
# waited for before the next starts.
#   qo_desktop_start [--size WxHxD] [--no-wm] [--logs DIR]
#       Xvfb (default 1024x600x24), exported as DISPLAY once it takes connections, then openbox
#       unless --no-wm, up once it announces itself on the root window (xprop). The programs'
#       output goes to DIR/xvfb.log and DIR/openbox.log, or nowhere without --logs.
#   qo_desktop_tray [--wait SECONDS] [TRAYER OPTION...]
#       trayer (default: bottom right, as wide as its icons, 28 high, a dock), up once it is
#       mapped (xdotool); one that has not shown after SECONDS (default 6) is started again, three
#       times at most. Its output goes to DIR/trayer.log.
#   qo_desktop_stop
#       ends all of it, newest first, and gives DISPLAY back the value it had before.
# One desktop at a time. The programs get SIGTERM when the shell that started them dies, so a
# killed script or test leaves no X server behind. Each step returns 1, saying why, when what it
# started does not come up in time.
# shellcheck shell=bash
[ -n "${QO_LIB_DESKTOP:-}" ] && return 0
QO_LIB_DESKTOP=1
. "$(dirname "${BASH_SOURCE[0]}")/base.sh"
QO_DESKTOP_PIDS=()
QO_DESKTOP_LOGS=
QO_DESKTOP_OLD_DISPLAY=
QO_DESKTOP_PDEATHSIG=
if setpriv --help 2>/dev/null | grep -- --pdeathsig >/dev/null; then QO_DESKTOP_PDEATHSIG=1; fi

# Starts "$@" in the background with its output in LOG ($1); its process id in QO_DESKTOP_PIDS.
_qo_desktop_spawn() {
  local log=/dev/null
  [ -z "$QO_DESKTOP_LOGS" ] || log="$QO_DESKTOP_LOGS/$1"
  shift
  if [ -n "$QO_DESKTOP_PDEATHSIG" ]; then
    setpriv --pdeathsig TERM -- "$@" >>"$log" 2>&1 &
  else
    "$@" >>"$log" 2>&1 &
  fi
  QO_DESKTOP_PIDS+=($!)
}

qo_desktop_start() {
  local size=1024x600x24 wm=1 number_file
  QO_DESKTOP_LOGS=
  while [ $# -gt 0 ]; do
    case "$1" in
      --size) size="$2"; shift 2 ;;
      --no-wm) wm=; shift ;;
      --logs) QO_DESKTOP_LOGS="$2"; mkdir -p "$2"; shift 2 ;;
      *) echo "qo_desktop_start: unknown option $1" >&2; return 2 ;;
    esac
  done
  if [ ${#QO_DESKTOP_PIDS[@]} -gt 0 ]; then
    echo "$QO_NAME: a virtual desktop runs already (DISPLAY=$DISPLAY)" >&2
    return 1
  fi
  QO_DESKTOP_OLD_DISPLAY="${DISPLAY-}"
  # Xvfb writes the display number it found free once it takes connections.
  number_file="$(mktemp)"
  _qo_desktop_spawn xvfb.log Xvfb -displayfd 9 -screen 0 "$size" -nolisten tcp 9>"$number_file"
  if ! qo_wait_until 10 test -s "$number_file"; then
    rm -f "$number_file"
    echo "$QO_NAME: the X server (Xvfb) did not start" >&2
    return 1
  fi
  DISPLAY=":$(head -n 1 "$number_file")"
  export DISPLAY
  rm -f "$number_file"
  [ -n "$wm" ] || return 0
  _qo_desktop_spawn openbox.log openbox
  # A notification area started before the window manager has taken the display can stay
  # unmapped for good (3 of 10 tries): the manager says it has on the root window.
  qo_wait_until 10 _qo_desktop_wm_up || {
    echo "$QO_NAME: the window manager (openbox) did not start" >&2
    return 1
  }
}
_qo_desktop_wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }

qo_desktop_tray() {
  local wait=6 attempt
  if [ "${1:-}" = --wait ]; then
    wait="$2"
    shift 2
  fi
  [ $# -gt 0 ] || set -- --edge bottom --align right --widthtype request --height 28 \
    --SetDockType true
  # On a busy machine trayer still stays unmapped now and then (1 start in 30 of a full test
  # suite); one started again shows.
  for attempt in 1 2 3; do
    _qo_desktop_spawn trayer.log trayer "$@"
    if qo_wait_until -q "$wait" xdotool search --onlyvisible --class trayer; then return 0; fi
    qo_end_process "${QO_DESKTOP_PIDS[-1]}"
    unset 'QO_DESKTOP_PIDS[-1]'
  done
  echo "$QO_NAME: the notification area (trayer) did not show in $attempt tries" >&2
  return 1
}

qo_desktop_stop() {
  local i
  for ((i = ${#QO_DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
    qo_end_process "${QO_DESKTOP_PIDS[$i]}"
  done
  if [ ${#QO_DESKTOP_PIDS[@]} -gt 0 ]; then
    if [ -n "$QO_DESKTOP_OLD_DISPLAY" ]; then
      export DISPLAY="$QO_DESKTOP_OLD_DISPLAY"
    else
      unset DISPLAY
    fi
  fi
  QO_DESKTOP_PIDS=()
}
