#!/usr/bin/env bash
# Time from a fresh clone to the program's launch line, for an older commit and for this one,
# in one run: `make run` on two cores with no compiler cache.
#
#   bench/program_build.sh [OLD_REF] [NEW_REF]      (defaults: bf02507 and HEAD)
#
# Each ref is cloned into a scratch folder, its interface packages are installed (not timed,
# the same for both), then `make run JOBS=2` runs pinned to cores 0 and 1 until the program
# prints "Tamrix POS Billing at ..."; the program is stopped there. Printed per ref: the wall
# time to the launch line, the CPU of the whole `make run` (the interface bundler included),
# the compile CPU summed over every compiler call, the number of objects, and the load average
# at the start. CPU is the fairer figure when other work loads the machine.
# NEW_ONLY=1 measures NEW_REF alone (for trying a change). Set KEEP=1 to keep the scratch folder (the per-object times are in <ref>/compile-times.txt).
set -euo pipefail

old_ref=${1:-bf02507}
new_ref=${2:-HEAD}
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tamrix-program-build.XXXXXX")
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill -- "-$program_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$scratch"; else echo "kept $scratch"; fi
}
trap cleanup EXIT

# Every compiler call goes through this: it records the call's CPU seconds and its output.
timer="$scratch/compile-timer.sh"
cat > "$timer" <<'EOF'
#!/usr/bin/env bash
out=unknown
for ((i = 1; i <= $#; i++)); do
  if [ "${!i}" = "-o" ]; then j=$((i + 1)); out=${!j}; fi
done
exec /usr/bin/time -a -o "$TAMRIX_COMPILE_LOG" -f "%U %S $out" "$@"
EOF
chmod +x "$timer"

# Sets children_cpu to the user + system CPU seconds of every child this script has waited for
# so far. `times` must run in this shell: in a subshell it would count only that one's children.
children_cpu=0
read_children_cpu() {
  times > "$scratch/times"
  children_cpu=$(tail -1 "$scratch/times" |
    awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += 60 * t[1] + t[2] } } END { print s }')
}

measure() {
  local ref=$1 dir="$scratch/$2"
  git clone -q --no-local "$repo" "$dir"
  git -C "$dir" checkout -q --detach "$(git -C "$repo" rev-parse "$ref")"
  (cd "$dir" && scripts/bootstrap >/dev/null)
  # The same configure `make` does, with the timing launcher and without a compiler cache.
  export CCACHE_DISABLE=1 TAMRIX_COMPILE_LOG="$dir/compile-times.txt"
  : > "$TAMRIX_COMPILE_LOG"
  cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$timer" -DCMAKE_C_COMPILER_LAUNCHER="$timer" > /dev/null

  local appdata="$dir/appdata" log="$dir/run.log" load start now cpu_before
  mkdir -p "$appdata"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  read_children_cpu
  cpu_before=$children_cpu
  start=$(date +%s.%N)
  # Its own process group, so the program and everything `make` started stop together.
  (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$appdata" TAMRIX_UI_PORT=0 \
      TAMRIX_API_URL=http://127.0.0.1:9 TAMRIX_SYNC_URL=http://127.0.0.1:9 \
      BOT_SERVER_URL=http://127.0.0.1:9 TAMRIX_UPDATE_FEED_URL=http://127.0.0.1:9 \
      setsid taskset -c 0,1 make run JOBS=2 > "$log" 2>&1) &
  program_pid=$!
  until grep -q '^Tamrix POS Billing at ' "$log"; do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      echo "$ref: make run ended without a launch line:" >&2
      tail -20 "$log" >&2
      exit 1
    fi
    sleep 0.2
  done
  now=$(date +%s.%N)
  kill -- "-$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  # The CPU of `make run` and everything it waited for (the compilers, the bundler, cmake).
  local cpu
  read_children_cpu
  cpu=$(echo "$children_cpu - $cpu_before" | bc)
  awk -v ref="$ref" -v wall="$(echo "$now - $start" | bc)" -v load="$load" -v cpu="$cpu" '
    { compile += $1 + $2; objects += ($3 ~ /\.o$/) }
    END {
      printf "%-10s wall to launch line %7.1f s   compile CPU %7.1f s over %3d objects   load at start %s\n",
             ref, wall, compile, objects, load
      printf "%-10s CPU of the whole make run (user + sys)  %7.1f s\n", ref, cpu
    }' "$TAMRIX_COMPILE_LOG"
  echo "$ref $(awk '{ s += $1 + $2 } END { print s }' "$TAMRIX_COMPILE_LOG") $(echo "$now - $start" | bc)" >> "$scratch/summary"
}

if [ "${NEW_ONLY:-0}" = 1 ]; then measure "$new_ref" new; exit; fi
measure "$old_ref" old
measure "$new_ref" new
awk 'NR == 1 { oc = $2; ow = $3 } NR == 2 {
  printf "new / old: compile CPU %.1f %%, wall %.1f %%\n", 100 * $2 / oc, 100 * $3 / ow }' "$scratch/summary"
