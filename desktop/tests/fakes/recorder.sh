#!/bin/sh
# Stands in for any program the tests start: linked under the program's name, first on
# PATH. Records argv (NUL-separated), the environment and stdin under
# $KORVALA_FAKE_LOG/<name>.<unique>/, then acts as told per name (dashes as "_"):
#   FAKE_EXIT_<name>=N         exit status (default 0)
#   FAKE_SLEEP_<name>=S        sleep S seconds instead of exiting (as the sleep itself)
#   FAKE_CLOSE_STDIN_<name>=1  close stdin unread
#   FAKE_STDOUT_<name>, FAKE_STDERR_<name>  printed before exiting
# A terminal (x-terminal-emulator, xterm) runs what follows "-e", so a test sees the chain.
PATH="$PATH:/usr/bin:/bin"
name=$(basename "$0")
key=$(printf '%s' "$name" | tr -c 'A-Za-z0-9_' '_')
value() { eval "printf '%s' \"\${$1_$key:-}\""; }

log="${KORVALA_FAKE_LOG:?}"
dir=$(mktemp -d "$log/.$name.XXXXXX") || exit 97
printf '%s\0' "$@" > "$dir/argv"
env -0 > "$dir/env"
case "$name" in
  x-terminal-emulator|xterm) : > "$dir/stdin" ;;
  *)
    if [ "$(value FAKE_CLOSE_STDIN)" = 1 ]; then
      exec 0<&-
      : > "$dir/stdin"
    else
      cat > "$dir/stdin"
    fi
    ;;
esac
mv "$dir" "$log/$name.${dir##*.}"

out=$(value FAKE_STDOUT); [ -n "$out" ] && printf '%s' "$out"
err=$(value FAKE_STDERR); [ -n "$err" ] && printf '%s' "$err" >&2
case "$name" in
  x-terminal-emulator|xterm)
    if [ "${1:-}" = "-e" ]; then shift; exec "$@"; fi ;;
esac
sleep_for=$(value FAKE_SLEEP)
[ -n "$sleep_for" ] && exec sleep "$sleep_for"
code=$(value FAKE_EXIT)
exit "${code:-0}"
