#!/usr/bin/env bash
# The demo as a person uses it: scripts/demo in an 80x24 terminal (tmux), the README's commands
# typed into it twenty times. Every command must reach the board emulator (its status line says
# "done: COMMAND"), the presses and knob steps must reach the simulator stand-in, nothing typed
# may end up with the simulator stand-in, and the left radio the README names must be on screen.
# Usage: demo_terminal_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed (scripts/setup-deps installs it)"
  exit 77
fi
. "$source_dir/scripts/lib/base.sh"
work="$(mktemp -d)"
qo_on_exit rm -rf "$work"
chmod 700 "$work"
session="qo-demo-test-$$"
export TMUX_TMPDIR=$work
end_terminal() {
  tmux kill-session -t "$session" 2>/dev/null
  tmux kill-server 2>/dev/null
  # The demo ends its children when its terminal goes; give it a moment before the files go.
  sleep 1
}
qo_on_exit end_terminal
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

screen() { tmux capture-pane -p -t "$session" 2>/dev/null; }
on_screen() { screen | grep -qF -- "$1"; }
wait_for_screen() { qo_wait_until -q "$2" on_screen "$1"; }  # TEXT SECONDS
received() {
  local n
  n=$(grep -c '^recv ' "$work/demo/orvik-sim.log" 2>/dev/null)
  echo "${n:-0}"
}
received_more() { [ "$(received)" -gt "$1" ]; }

mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
tmux new-session -d -s "$session" -x 80 -y 24 \
  "XDG_RUNTIME_DIR=$work/runtime DEMO_DIR=$work/demo DEMO_BUILD_DIR=$build_dir \
   $source_dir/scripts/demo; sleep 60"
if ! wait_for_screen "bridge connected" 30; then
  fail "the demo did not come up; its screen:"
  screen
  exit 1
fi
if wait_for_screen "serial DEMORADL" 5; then
  pass "the left radio DEMORADL is drawn in an 80x24 terminal"
else
  fail "DEMORADL is not on the 80x24 screen"
  screen
fi
if screen | grep -q "not shown (terminal too small): DEMOXPN1 DEMOXPT1"; then
  pass "the screen says which boards it does not show"
else
  fail "the screen does not say which boards are hidden"
fi

commands=("press DEMORADL 3" "release DEMORADL 3" "knob DEMORADL outer up" "unplug DEMOXPN1"
          "plug DEMOXPN1")
typed=0
reached=0
simulated=0
expected_simulated=0
for round in 1 2 3 4; do
  for command in "${commands[@]}"; do
    before=$(received)
    tmux send-keys -t "$session" -l "$command"
    tmux send-keys -t "$session" Enter
    typed=$((typed + 1))
    if wait_for_screen "done: $command" 5; then
      reached=$((reached + 1))
    else
      fail "round $round: \"$command\" did not reach the board emulator"
    fi
    case "$command" in
      press*|knob*)
        expected_simulated=$((expected_simulated + 1))
        qo_wait_until -q 3 received_more "$before" && simulated=$((simulated + 1))
        ;;
    esac
    # The next "done:" must be the next command's, not this one's still on screen.
    tmux send-keys -t "$session" -l "help"
    tmux send-keys -t "$session" Enter
    wait_for_screen "press|release|toggle" 5 || true
  done
done
[ $reached -eq $typed ] && pass "$reached of $typed commands reached the board emulator"
if [ $simulated -eq $expected_simulated ]; then
  pass "$simulated of $expected_simulated presses and knob steps reached the simulator"
else
  fail "$simulated of $expected_simulated presses and knob steps reached the simulator"
fi
if grep -q "unknown command" "$work/demo/orvik-sim.log"; then
  fail "the simulator stand-in read what was typed: $(grep -m1 'unknown command' "$work/demo/orvik-sim.log")"
else
  pass "the simulator stand-in read nothing of what was typed"
fi
# The bridge starts a second before board-emu; it waits for the emulator's boards rather than
# saying there are none.
if grep -q "no Ondrix board found" "$work/demo/bridge.log"; then
  fail "the bridge said: $(grep -m1 'no Ondrix board found' "$work/demo/bridge.log")"
elif grep -q "board DEMORADL found" "$work/demo/bridge.log"; then
  pass "the bridge found the demo's boards without saying there was none"
else
  fail "the bridge did not say it found DEMORADL: $(cat "$work/demo/bridge.log")"
fi
[ $failures -eq 0 ]
