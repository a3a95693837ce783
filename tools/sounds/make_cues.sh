#!/usr/bin/env bash
# Makes the three sound cues the program carries (resources/sounds): short
# sine chimes, 16-bit mono PCM at 44.1 kHz, no dither so the bytes repeat.
set -euo pipefail
out="$(dirname "$0")/../../resources/sounds"
mkdir -p "$out"
tone() { sox -D -n -r 44100 -c 1 -b 16 "$1" synth "$2" sine "$3" fade q 0.01 "$2" 0.06 vol 0.5; }
cue() {
  local name=$1; shift
  local tmp; tmp=$(mktemp -d)
  local parts=() i=0
  while [ $# -gt 0 ]; do
    tone "$tmp/$i.wav" "$1" "$2"
    parts+=("$tmp/$i.wav"); i=$((i + 1)); shift 2
  done
  sox -D "${parts[@]}" -b 16 "$out/$name.wav"
  rm -rf "$tmp"
}
cue start 0.18 660 0.22 880
cue stop 0.20 880 0.26 660
cue done 0.40 523.25 0.40 659.25 0.74 783.99
