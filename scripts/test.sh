#!/usr/bin/env bash
# Sets up, builds with sanitizers and runs every test (the page tests too).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The tree's shape and style are checked before anything is built.
scripts/check_layers.sh
scripts/check_format.sh
scripts/build.sh asan
# The page tests' npm packages, exactly as locked.
if ! cmp -s tests/web/package-lock.json tests/web/node_modules/.installed-lock.json 2>/dev/null; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock.json)
fi
# The program refuses to record with less than 5 GB free, and so do the
# recording tests: say so up front rather than through their failures.
free_kb=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR==2 {print $4}')
if [ "${free_kb:-0}" -lt $((8 * 1024 * 1024)) ]; then
  echo "warning: less than 8 GB free in ${TMPDIR:-/tmp}; the recording tests need 5 GB and will fail as the program refuses" >&2
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allow_user_segv_handler=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# One real-time slot and one browser slot per three cores, rounded, at least
# one of each (see CMakeLists.txt): on eight cores the two lanes, not the
# processors, were what the suite waited on with two of each.
cores=$(nproc)
realtime=$(( (cores + 1) / 3 > 0 ? (cores + 1) / 3 : 1 ))
browser=$realtime
# A slot of either kind is two units (CMakeLists.txt): the tests that only
# hear sound, or only wait on a page, take one each.
printf '{"version":{"major":1,"minor":0},"local":[{"realtime":[{"id":"0","slots":%d}],"browser":[{"id":"0","slots":%d}]}]}\n' \
  "$(( 2 * realtime ))" "$(( 2 * browser ))" > build/asan/test_slots.json
# Each test's time from earlier runs, so that the longest start first on a
# fresh clone too; ctest keeps it up to date from then on.
costs=build/asan/Testing/Temporary/CTestCostData.txt
[ -s "$costs" ] || { mkdir -p "$(dirname "$costs")" && cp tests/ctest_costs.txt "$costs"; }
# Most tests wait on processes, timers or a peer, so two more run than there
# are cores; the slots above keep the heavy ones from piling up. The tests
# that keep no time give way to the others (CMakeLists.txt) and so last
# longer: one more place per slot of either kind, so that they never hold
# the place of a slot's second one-unit test.
ctest --test-dir build/asan --output-on-failure -j"$(( cores + 2 + realtime + browser ))"
