#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb on a free display number (-displayfd) and,
# unless --no-window-manager is given, openbox. Both are stopped by pid afterwards. A
# missing tool fails the run: the X tests never skip.
set -euo pipefail
window_manager=1
if [[ ${1:-} == --no-window-manager ]]; then
  window_manager=0
  shift
fi
need=(Xvfb xprop setxkbmap)
((window_manager)) && need+=(openbox)
for tool in "${need[@]}"; do
  command -v "$tool" >/dev/null || { echo "with_x_display: $tool is missing (run scripts/install-packages.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT

# -noreset: the keymap and properties survive a moment without clients. Xvfb names its
# display on a pipe once it listens, however long a loaded machine takes; the read ends
# early if Xvfb dies first.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display=
read -r -t 120 display <"$work/display" || true
[[ -n $display ]] || { cat "$work/xvfb.log" >&2; echo "with_x_display: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$display"
# The tests are about X11; a Wayland session of the caller must not leak in.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
export QT_QPA_PLATFORM=xcb

if ((window_manager)); then
  HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  ready=0
  # Polled: openbox announces itself only by the property (at most a minute).
  for _ in $(seq 1200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=1; break; fi
    kill -0 "${pids[1]}" 2>/dev/null || break
    sleep 0.05
  done
  ((ready)) || { cat "$work/openbox.log" >&2; echo "with_x_display: openbox did not start" >&2; exit 1; }
fi

status=0
"$@" || status=$?
exit "$status"
