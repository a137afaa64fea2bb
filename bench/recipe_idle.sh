#!/usr/bin/env bash
# What idle visitors cost behind the nginx recipe (deploy/nginx/tolvane.conf)
# on this machine: nginx's and the instances' CPU per second for visitors
# that poll the old way, every 500 ms, and for visitors that keep a live poll
# out, side by side in alternating slices. Run by tolvane_bench (the recipe
# group), which reads the results file; it builds nothing.
#
# Usage: bench/recipe_idle.sh TOLVANE_EXE HUB_EXE RECIPE RESULTS
#          [--visitors N] [--rounds N] [--poll-seconds S] [--held-seconds S]
#          [--wait MS]
#
# The demo hub, three instances and the certificate come from
# tests/deploy/nginx_fixture.sh; one nginx (worker_processes auto, 4096
# connections a worker) runs the recipe with its ports and paths replaced
# and one thing changed: the gateway-wide join rate (100r/m) becomes
# 1000000r/m, so that 2 x N visitors can join within the run. Every other
# limit is the recipe's: each visitor comes from a loopback address of its
# own, as visitors do. bench/recipe_visitors.mjs (node) plays N visitors of
# each kind, each an HTTP/2 connection over TLS as a browser's; the live
# ones ask the wait --wait (45 s, the longest the chat page asks).
# Once all have joined and nothing has come for 3 s, the rounds begin: the
# polling visitors for --poll-seconds, then the live ones alone for
# --held-seconds (the polling ones stopped with SIGSTOP, so they send
# nothing). The live ones are never stopped, so their polls keep a page's
# rhythm; the polling slices' figures have the live ones' own, from their
# slices, taken out. Before the visitors come, nobody for --poll-seconds
# (the floor of idle nginx workers and instances). 2 s of settling before
# each slice are not counted. CPU is the scheduler's run time of nginx's
# master and workers and of the three instances.
#
# Progress goes to standard error; RESULTS gets one "key value" a line.
set -uo pipefail

usage() {
  sed -n 's/^# \{0,1\}//;8,10p' "${BASH_SOURCE[0]}" >&2
  exit 2
}
(($# >= 4)) || usage
tolvane_exe=$1
hub_exe=$2
recipe=$3
results=$4
shift 4
visitors=1000
rounds=6
poll_seconds=10
held_seconds=30
wait_ms=45000
while (($# > 0)); do
  case $1 in
    --visitors) visitors=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --poll-seconds) poll_seconds=${2:?}; shift 2 ;;
    --held-seconds) held_seconds=${2:?}; shift 2 ;;
    --wait) wait_ms=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ $tolvane_exe == /* ]] || tolvane_exe=$PWD/$tolvane_exe
node_exe=$(command -v node) || { echo "node is not installed" >&2; exit 2; }

fixture_nginx=0
# shellcheck source=tests/deploy/nginx_fixture.sh
source "$source_dir/tests/deploy/nginx_fixture.sh"

progress() { echo "[recipe] $*" >&2; }

# --- nginx ----------------------------------------------------------------------

dir=$work/nginx-idle
mkdir -p "$dir"
https=$(free_port)
http=$(free_port)
nginx_recipe "$dir" "$https" "$http" >"$dir/tolvane.conf"
conf=$(<"$dir/tolvane.conf")
[[ $conf == *"rate=100r/m;"* ]] || die "the recipe no longer holds 'rate=100r/m;'"
printf '%s\n' "${conf//rate=100r\/m;/rate=1000000r/m;}" >"$dir/tolvane.conf"
start_nginx "$dir" auto "$https" "$http" 4096
for ((i = 0; i < 200; i++)); do
  mapfile -t workers < <(pgrep -P "$nginx_pid")
  ((${#workers[@]} >= $(nproc))) && break
  sleep 0.05
done
nginx_pids=("$nginx_pid" "${workers[@]}")
progress "nginx $("$nginx_exe" -v 2>&1 | sed 's/.*: //') with ${#workers[@]} workers, instances on ports ${instance_ports[*]}"

# --- Slices -------------------------------------------------------------------------

# The scheduler's run time of the processes, all threads, in nanoseconds.
cpu_ns() {
  local pid file ns rest total=0
  for pid in "$@"; do
    for file in /proc/"$pid"/task/*/schedstat; do
      read -r ns rest <"$file" && total=$((total + ns))
    done
  done
  echo "$total"
}

# status KIND KEY: a counter of that kind's visitors.
status() { awk -v key="$2" '$1 == key { $1 = ""; sub(/^ /, ""); print }' "$work/$1.status" 2>/dev/null; }

# slice KIND SECONDS: "poll" runs the polling visitors beside the holding
# ones, "live" the holding ones alone (the polling ones stopped), "none" is
# the time before any visitor came. The holding visitors are never stopped,
# so their polls keep their rhythm.
slice() {
  local kind=$1 seconds=$2
  [[ $kind == poll ]] && kill -CONT "$poll_pid"
  [[ $kind == live ]] && kill -STOP "$poll_pid"
  sleep 2
  local t0 n0 i0 r0 a0 f0 t1 n1 i1 r1 a1 f1
  t0=$(date +%s%N) n0=$(cpu_ns "${nginx_pids[@]}") i0=$(cpu_ns "${instance_pids[@]}")
  r0=$(status "$kind" requests) a0=$(status "$kind" at_ms) f0=$(status "$kind" failures)
  sleep "$seconds"
  t1=$(date +%s%N) n1=$(cpu_ns "${nginx_pids[@]}") i1=$(cpu_ns "${instance_pids[@]}")
  r1=$(status "$kind" requests) a1=$(status "$kind" at_ms) f1=$(status "$kind" failures)
  # Nobody there: no status file, no requests.
  r0=${r0:-0} r1=${r1:-0} f0=${f0:-0} f1=${f1:-0} a0=${a0:-0} a1=${a1:-1}
  echo "$kind $((t1 - t0)) $((n1 - n0)) $((i1 - i0)) $((r1 - r0)) $((a1 - a0)) $((f1 - f0))" >>"$work/slices"
  progress "  $kind: $(awk -v w=$((t1 - t0)) -v n=$((n1 - n0)) -v i=$((i1 - i0)) -v r=$((r1 - r0)) -v a=$((a1 - a0)) \
    'BEGIN { printf "nginx %.2f ms/s, instances %.2f ms/s, %.1f requests/s", n / w * 1000, i / w * 1000, r / a * 1000 }')"
}

progress "nobody there yet: ${poll_seconds} s"
slice none "$poll_seconds"

# --- Visitors ---------------------------------------------------------------------

start_visitors() {
  local kind=$1 address=$2 prefix=$3
  "$node_exe" "$source_dir/bench/recipe_visitors.mjs" --origin "https://127.0.0.1:$https" \
    --ca "$ngx/fullchain.pem" --kind "$kind" --visitors "$visitors" --address "$address" \
    --prefix "$prefix" --status "$work/$kind.status" --wait "$wait_ms" 2>"$work/$kind.err" &
  started_pids+=($!)
}
start_visitors poll 127.20 p
poll_pid=$!
start_visitors live 127.21 l
# A stopped process takes its SIGTERM only once it runs again.
trap 'kill -CONT "$poll_pid" 2>/dev/null; cleanup' EXIT

ready() {
  local kind=$1
  [[ $(status "$kind" joined) == "$visitors" && $(status "$kind" answered) == "$visitors" &&
    $(status "$kind" quiet_ms) -ge 3000 ]]
}
progress "$visitors visitors of each kind joining"
for ((i = 0; ; i++)); do
  ready poll && ready live && break
  ((i < 6000)) || die "the visitors did not settle in 10 minutes: poll $(tr '\n' ' ' <"$work/poll.status"), live $(tr '\n' ' ' <"$work/live.status")"
  ((i % 100 == 99)) && progress "  poll: $(status poll joined) joined, $(status poll events) events; live: $(status live joined) joined, $(status live events) events"
  sleep 0.1
done
progress "all joined and quiet"

for ((round = 1; round <= rounds; round++)); do
  progress "round $round of $rounds: ${poll_seconds} s of polling every 500 ms, ${held_seconds} s of held polls"
  slice poll "$poll_seconds"
  slice live "$held_seconds"
done
kill -CONT "$poll_pid"

# --- Results -------------------------------------------------------------------------

{
  echo "nginx_version $("$nginx_exe" -v 2>&1 | sed 's/.*: //')"
  echo "nginx_workers ${#workers[@]}"
  echo "visitors $visitors"
  echo "rounds $rounds"
  awk '{
      wall[$1] += $2; ngx[$1] += $3; inst[$1] += $4; req[$1] += $5; at[$1] += $6; bad[$1] += $7
    }
    END {
      # The polling slices ran beside the holding visitors: their own cost,
      # measured alone in the live slices, is taken out.
      for (kind in wall) {
        n = ngx[kind] / wall[kind] * 1000
        i = inst[kind] / wall[kind] * 1000
        if (kind == "poll") {
          printf "poll_beside_live_nginx_ms_per_s %.3f\npoll_beside_live_instances_ms_per_s %.3f\n", n, i
          n -= ngx["live"] / wall["live"] * 1000
          i -= inst["live"] / wall["live"] * 1000
        }
        printf "%s_seconds %.1f\n", kind, wall[kind] / 1e9
        printf "%s_nginx_ms_per_s %.3f\n", kind, n
        printf "%s_instances_ms_per_s %.3f\n", kind, i
        printf "%s_requests_per_s %.2f\n", kind, req[kind] / at[kind] * 1000
        printf "%s_failures %d\n", kind, bad[kind]
      }
    }' "$work/slices"
  for kind in poll live; do
    echo "${kind}_first_failure $(status "$kind" firstFailure)"
  done
} >"$results"
progress "done"
