#!/usr/bin/env bash
# Makes the 30-second recording the engine benchmark times the models on:
# Russian speech from espeak-ng, 16 kHz mono 16-bit, cut to exactly 30 s
# (480 000 samples, 960 044 bytes with the plain 44-byte header).
# Deterministic: without -D sox would dither.
#
#   tools/bench/make_test_clip.sh [OUTPUT]   (default src/bench/test_clip.wav)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-src/bench/test_clip.wav}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Longer than 30 s when spoken, so the cut has speech to its end.
cat > "$tmp/text.txt" <<'TEXT'
Сегодня мы проверяем, как быстро программа распознаёт речь на этом компьютере. Запись длится ровно тридцать секунд, и каждая модель слушает её целиком. Сначала модель загружается и прогревается на коротком отрывке, затем мы засекаем время полного прохода. Чем меньше секунд уходит на запись, тем быстрее модель работает на видеокарте или на процессоре. Результат сохраняется вместе с описанием железа, чтобы потом сравнивать только честные замеры. Утром шёл дождь, к обеду выглянуло солнце, а вечером над рекой поднялся туман. В библиотеке пахло старой бумагой, и читатели негромко переговаривались у длинных столов. Поезд отправляется с третьего пути в семнадцать часов сорок минут, не опаздывайте.
TEXT

espeak-ng -v ru -s 160 -f "$tmp/text.txt" -w "$tmp/speech.wav"
sox -D "$tmp/speech.wav" -r 16000 -c 1 -b 16 "$out" trim 0 30
size=$(stat -c %s "$out")
[ "$size" -eq 960044 ] || { echo "unexpected size $size" >&2; exit 1; }
