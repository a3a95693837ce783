#!/usr/bin/env bash
# Sets up, builds and does the program's main errand: transcribes one media
# file through its own file-manager launch ("velmora --ctx transcribe FILE"),
# which leaves the transcript in the history. Without a file it transcribes
# the sample clip kept in the sources. ffmpeg comes from the system's packages
# (set-up installs it); the first run tries to fetch the recognition and
# speaker models where they are missing, and when they cannot be had the
# script stops and says what is missing and where model files may be put.
#
#   scripts/run.sh [FILE]          transcribe FILE (default: src/bench/test_clip.wav)
#   scripts/run.sh --app [ARGS]    just start the program with ARGS
#
# Without a display (no DISPLAY) the program runs inside a private virtual X
# server (Xvfb), since its windows need one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
exe=build/release/velmora

if [ "${1:-}" = "--app" ]; then
  shift
  exec "$exe" "$@"
fi

file=${1:-src/bench/test_clip.wav}
[ -f "$file" ] || { echo "run: no such file: $file" >&2; exit 2; }
file=$(realpath -- "$file")

data="${XDG_DATA_HOME:-$HOME/.local/share}/Velmora"
log="$data/logs/app.log"
offset=$(stat -c %s "$log" 2>/dev/null || echo 0)
new_lines() { tail -c +"$((offset + 1))" "$log" 2>/dev/null || true; }

xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "run: no display and no Xvfb (apt install xvfb)" >&2; exit 1; }
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 150); do [ -s "$number_file" ] && break; sleep 0.1; done
  display=$(tr -dc 0-9 <"$number_file"); rm -f "$number_file"
  [ -n "$display" ] || { echo "run: the virtual X server did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  echo "run: no display; using a virtual X server on $DISPLAY"
fi

echo "run: transcribing $file"
"$exe" --ctx transcribe "$file" &
app_pid=$!

# The outcome is read from the program's log (a running copy of the program
# takes the file over from this launch and logs it just the same).
while :; do
  lines=$(new_lines)
  if grep -qF "джоб готов: $file" <<<"$lines"; then
    echo "run: done; the transcript is in the history, its readable copy in $data/Расшифровки"
    exit 0
  fi
  if failed=$(grep -F "джоб упал: $file — " <<<"$lines" | tail -n 1) && [ -n "$failed" ]; then
    echo "run: the job failed: ${failed#*— }" >&2
    exit 1
  fi
  if refused=$(grep -F "файл из контекст-меню не принят: $file — " <<<"$lines" | tail -n 1) && [ -n "$refused" ]; then
    echo "run: the program refused the file: ${refused#*— }" >&2
    exit 1
  fi
  if grep -qF "джоб отменён: $file" <<<"$lines"; then
    echo "run: the job was cancelled" >&2
    exit 1
  fi
  if missing=$(grep -F "очередь ждёт компоненты обработки: " <<<"$lines" | tail -n 1) && [ -n "$missing" ]; then
    echo "run: cannot start: missing components could not be fetched: ${missing#*обработки: }" >&2
    echo "run: model files you bring yourself go into $data/models (see README.md)" >&2
    exit 1
  fi
  if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && status=0 || status=$?
    app_pid=""
    # Exit 0 right away: another running copy took the file over.
    if [ "$status" -ne 0 ]; then
      echo "run: the program ended (status $status); last log lines:" >&2
      new_lines | tail -n 5 >&2
      exit 1
    fi
  fi
  sleep 1
done
