#!/usr/bin/env bash
# Keeps the arrows of the source tree pointing down: prints every include that
# runs back up, and every loop, thread or queue in a command handler.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=0
complain() {
  echo "$1" >&2
  failed=1
}

# "file:line:folder" for each project include ("folder/name.h") of the given files.
includes() {
  grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"/]+/' "$@" 2>/dev/null |
    sed -E 's/#[[:space:]]*include[[:space:]]+"//; s/\/$//; s/:[[:space:]]*/:/2'
}

sources() { git ls-files -- "$@" | grep -E '\.(cpp|h)$' || true; }

# check_folders allowed|forbidden RULE "folders" PATHSPEC...: each project include
# of the given files must name (allowed) or must not name (forbidden) one of the folders.
check_folders() {
  local mode=$1 rule=$2 folders=$3
  shift 3
  local files
  mapfile -t files < <(sources "$@")
  [ ${#files[@]} -gt 0 ] || return 0
  while IFS=: read -r file line folder; do
    local listed=forbidden
    [[ " $folders " == *" $folder "* ]] && listed=allowed
    [ "$mode" = allowed ] && [ "$listed" = allowed ] && continue
    [ "$mode" = forbidden ] && [ "$listed" = forbidden ] && continue
    complain "$file:$line: includes $folder/ ($rule)"
  done < <(includes "${files[@]}")
}

check_folders allowed "the base includes only itself and the platform layer" "lib platform" src/lib
check_folders allowed "the platform layer includes only itself and the base's result types" "platform lib" src/platform
while IFS=: read -r file line _; do
  complain "$file:$line: the platform layer takes only lib/result.h from the base"
done < <(git ls-files -- src/platform | grep -E '\.(cpp|h)$' | xargs grep -HnE '#[[:space:]]*include[[:space:]]+"lib/' | grep -v '"lib/result.h"' || true)
check_folders forbidden "only the program's top includes app/" "app" ':(exclude)src/app' ':(exclude)src/main.cpp' src
check_folders forbidden "only the top, the shell and the handlers include commands/" "commands" \
  ':(exclude)src/app' ':(exclude)src/shell' ':(exclude)src/commands' src
check_folders forbidden "the shell is a host: the rooms below reach it through host/" "shell" \
  ':(exclude)src/app' ':(exclude)src/shell' ':(exclude)src/commands' src
check_folders forbidden "capture, live filters and dictation stand below recording, export and the capture windows" \
  "screenrec video_export calls capture overlay" src/audio_in src/live_filters src/dictation
core_rooms="config logs storage offload busy events onboarding ui_close"
check_folders allowed "core rooms stand below the subsystems: they are handed their services" \
  "lib platform $core_rooms" $(printf 'src/%s ' $core_rooms)

# Handlers read arguments, call a subsystem and shape the answer; loops,
# threads and queues belong to the subsystems.
handlers=$(git ls-files -- src/commands | grep -vE '/(dispatcher|command_table|args|args_impl|call)\.(cpp|h)$' || true)
if [ -n "$handlers" ]; then
  while IFS= read -r hit; do
    complain "$hit (a handler holds a loop, a thread or a queue)"
  done < <(grep -HnE '\b(for|while)[[:space:]]*\(|\bdo[[:space:]]*\{|std::thread|spawn_thread|std::deque|std::queue|condition_variable' $handlers || true)
fi

exit $failed
