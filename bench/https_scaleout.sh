#!/usr/bin/env bash
# Requests per second through the nginx recipe (deploy/nginx/tolvane.conf)
# over HTTPS with keep-alive, to 1, 2 and 3 instances of the service on this
# machine, and where the CPU goes: nginx, the client (wrk) and the instances.
# A measurement run by hand, never by CTest; it builds nothing.
#
# Usage: bench/https_scaleout.sh [BUILD_DIR] [--rounds N] [--seconds S]
#          [--connections "16 64 256"] [--users N] [--threads N] [--workers N|auto]
#          [--no-direct]
# BUILD_DIR (default build-bench, else build) holds tolvane and
# tolvane-demo-hub; measure a Release build. Needs nginx, openssl, curl, wrk.
#
# The instances, the demo hub, the certificate and the recipe with its ports
# and paths replaced come from tests/deploy/nginx_fixture.sh. Three nginx run
# side by side, one per K (--workers worker processes each, 4096
# connections a worker), each with the recipe changed in exactly these ways:
#   - both upstream groups keep only their first K "server" lines;
#   - the three limit_req_zone rates (10r/m, 100r/m, 20r/s) become
#     1000000r/s, and the burst of the all-requests limit (40) becomes
#     1000000: every request of the benchmark comes from one address, and
#     the limit would otherwise hold it to 20 a second,
#     and even at that rate a burst of 40 is passed now and then, since
#     each worker counts the milliseconds between requests by its own
#     cached clock. The zones, their keys and the limit_req lines stay, so
#     that their cost is measured.
# Each nginx registers its own web users (--users per instance, so K times
# that), since the hash ring of K instances decides where a CID lives. Then
# wrk polls them in slices of --seconds that alternate K = 1, 2, 3 (and,
# unless --no-direct, plain HTTP straight to instance 0 without nginx, the
# service alone) for each connection count, --rounds times over. Each figure
# is the median over the rounds.
#
# Progress goes to standard error, the table to standard output. Exit status
# 0 when every reply was a valid poll and 3 instances reached 2.5 times one
# at every connection count.
set -uo pipefail

usage() {
  sed -n 's/^# \{0,1\}//;7,11p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

build_dir=""
rounds=3
seconds=10
connection_counts="16 64 256"
users_per_instance=100
wrk_threads=4
workers=auto
direct=1
while (($# > 0)); do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --connections) connection_counts=${2:?}; shift 2 ;;
    --users) users_per_instance=${2:?}; shift 2 ;;
    --threads) wrk_threads=${2:?}; shift 2 ;;
    --workers) workers=${2:?}; shift 2 ;;
    --no-direct) direct=0; shift ;;
    -h | --help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) build_dir=$1; shift ;;
  esac
done

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -z $build_dir ]]; then
  build_dir=$source_dir/build-bench
  [[ -x $build_dir/tolvane ]] || build_dir=$source_dir/build
fi
[[ -d $build_dir ]] || { echo "no build folder $build_dir" >&2; exit 2; }
build_dir=$(cd "$build_dir" && pwd)
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 2; }

# The instances run in folders of their own: absolute paths.
tolvane_exe=$build_dir/tolvane
hub_exe=$build_dir/tolvane-demo-hub
recipe=$source_dir/deploy/nginx/tolvane.conf
lua_script=$source_dir/bench/https_scaleout.lua
fixture_nginx=0
# Every request comes from 127.0.0.1: the instances' per-address limits are
# set out of reach, as the nginx zones' rates are below, and still counted.
fixture_instance_limits="webconnectionsperaddress=1000000
joinsperminute=1000000
trustedproxies=127.0.0.1"
# shellcheck source=tests/deploy/nginx_fixture.sh
source "$source_dir/tests/deploy/nginx_fixture.sh"

progress() { echo "$*" >&2; }
cores=$(nproc)
[[ $workers == auto ]] && worker_count=$cores || worker_count=$workers

# --- Three nginx: K = 1, 2, 3 ---------------------------------------------------

# replace_all FILE LITERAL REPLACEMENT: every occurrence; the literal must
# be there, so that a changed recipe stops the run instead of being measured
# unchanged.
replace_all() {
  local file=$1 literal=$2 replacement=$3 text
  text=$(<"$file")
  [[ $text == *"$literal"* ]] || die "the recipe no longer holds '$literal'"
  printf '%s\n' "${text//"$literal"/$replacement}" >"$file"
}

declare -A origin nginx_pids
for k in 1 2 3; do
  dir=$work/nginx-k$k
  mkdir -p "$dir"
  https=$(free_port)
  http=$(free_port)
  nginx_recipe "$dir" "$https" "$http" >"$dir/tolvane.conf"
  for ((i = k; i < 3; i++)); do
    replace_all "$dir/tolvane.conf" "    server 127.0.0.1:${instance_ports[i]} max_fails=0;"$'\n' ""
  done
  for rate in "rate=10r/m;" "rate=100r/m;" "rate=20r/s;"; do
    replace_all "$dir/tolvane.conf" "$rate" "rate=1000000r/s;"
  done
  replace_all "$dir/tolvane.conf" "zone=tolvane_all_per_address burst=40 " \
    "zone=tolvane_all_per_address burst=1000000 "
  start_nginx "$dir" "$workers" "$https" "$http" 4096
  origin[$k]=https://127.0.0.1:$https
  # The workers are forked after the master listens.
  for ((i = 0; i < 200; i++)); do
    mapfile -t children < <(pgrep -P "$nginx_pid")
    ((${#children[@]} >= worker_count)) && break
    sleep 0.05
  done
  ((${#children[@]} >= worker_count)) || die "nginx for K=$k started ${#children[@]} of $worker_count workers"
  nginx_pids[$k]="$nginx_pid ${children[*]}"
done
progress "nginx $("$nginx_exe" -v 2>&1 | sed 's/.*: //'), $worker_count workers each; instances on ports ${instance_ports[*]}"

# --- Web users ----------------------------------------------------------------------

# Every request goes through the same client call: curl over one kept-alive
# connection, one line "STATUS SIZE" per request.
requests_over_one_connection() {
  local base_url=$1 path
  shift
  local targets=()
  for path in "$@"; do targets+=(-o /dev/null "$base_url$path"); done
  curl -s --cacert "$ngx/fullchain.pem" --max-time 120 -w '%{http_code} %{size_download}\n' "${targets[@]}"
}

total_users=0
for k in 1 2 3; do
  joins=()
  : >"$work/cids-k$k"
  for ((n = 0; n < k * users_per_instance; n++)); do
    cid=b${k}x${n}x$RANDOM
    echo "$cid" >>"$work/cids-k$k"
    joins+=("/$cid/join/bench${k}_$n")
  done
  total_users=$((total_users + ${#joins[@]}))
  bad=$(requests_over_one_connection "${origin[$k]}" "${joins[@]}" | grep -cv '^200 ')
  ((bad == 0)) || die "$bad of ${#joins[@]} joins through nginx K=$k were refused"
done

# Every web user logged in to the hub, then polled until nothing waits for
# it: from then on a poll is answered with the line "0||" alone.
for ((i = 0; i < 1200; i++)); do
  logged_in=$(grep -c ' logged in ' "$work/hub.log")
  ((logged_in >= total_users)) && break
  sleep 0.1
done
((logged_in >= total_users)) || die "only $logged_in of $total_users web users logged in to the hub"
for ((pass = 0; ; pass++)); do
  pending=0
  for k in 1 2 3; do
    mapfile -t polls < <(sed 's|^|/|' "$work/cids-k$k")
    pending=$((pending + $(requests_over_one_connection "${origin[$k]}" "${polls[@]}" | grep -cvE '^200 [34]$')))
  done
  ((pending == 0)) && break
  ((pass < 20)) || die "$pending web users still had events after $pass polls each"
done
progress "$total_users web users logged in to the hub and drained; instance $(for k in 1 2 3; do echo -n "K=$k: $(wc -l <"$work/cids-k$k") "; done)"

# --- CPU ----------------------------------------------------------------------------

# Clock ticks (utime + stime) of the given processes, all threads included.
ticks_of() {
  local pid stat fields sum=0
  for pid in "$@"; do
    stat=$(<"/proc/$pid/stat") || die "process $pid is gone"
    read -ra fields <<<"${stat##*) }"
    sum=$((sum + fields[11] + fields[12]))
  done
  echo "$sum"
}
# "BUSY TOTAL" ticks of the whole machine, idle and I/O wait left out of BUSY.
machine_ticks() {
  local _ user nice system idle iowait irq softirq steal rest
  read -r _ user nice system idle iowait irq softirq steal rest </proc/stat
  echo "$((user + nice + system + irq + softirq + steal)) $((user + nice + system + idle + iowait + irq + softirq + steal))"
}
tick_hz=$(getconf CLK_TCK)

# --- Slices -------------------------------------------------------------------------

# One slice: wrk for $seconds against K's nginx (or, for K=0, instance 0
# straight). Appends the line "CONNECTIONS K REQ/S NGINX WRK INSTANCE0
# INSTANCE1 INSTANCE2 MACHINE" (CPU in cores, MACHINE all of it) to
# $work/slices and counts the slices where something went wrong.
broken=0
run_slice() {
  local connections=$1 k=$2 url pids=() i
  if ((k == 0)); then
    url=http://127.0.0.1:${instance_ports[0]}
    pids=()
  else
    url=${origin[$k]}
    read -ra pids <<<"${nginx_pids[$k]}"
  fi
  local threads=$((wrk_threads < connections ? wrk_threads : connections))
  local before_nginx before_instances=() before_machine after_machine
  local out=$work/wrk/c$connections-k$k-round$round.out
  before_nginx=$(ticks_of "${pids[@]}")
  for i in 0 1 2; do before_instances+=("$(ticks_of "${instance_pids[i]}")"); done
  before_machine=$(machine_ticks)
  local TIMEFORMAT='%R %U %S'
  { time wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$lua_script" "$url" \
    -- "$work/cids-k$((k == 0 ? 1 : k))" >"$out" 2>&1; } 2>"$work/wrk.time"
  after_machine=$(machine_ticks)
  local wall user sys
  read -r wall user sys <"$work/wrk.time"
  local nginx_cpu instance_cpu=() machine_busy machine_total
  nginx_cpu=$(($(ticks_of "${pids[@]}") - before_nginx))
  for i in 0 1 2; do instance_cpu+=($(($(ticks_of "${instance_pids[i]}") - before_instances[i]))); done
  read -r machine_busy machine_total <<<"$after_machine"
  local busy0 total0
  read -r busy0 total0 <<<"$before_machine"

  local rps non2xx errors invalid
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $NF}' "$out")
  # Straight to the service, wrk counts each connection that the service
  # closes after its reply as a read error: one per request, as it should
  # be. Through nginx the connections stay open and every error counts.
  errors=$(awk -v direct=$((k == 0)) '/Socket errors:/ {
    gsub(",", ""); print $4 + (direct ? 0 : $6) + $8 + $10 }' "$out")
  invalid=$(awk '/^invalid replies:/ {print $3}' "$out")
  if [[ -z $rps || -z $invalid ]]; then
    fail "wrk did not report (K=$k, $connections connections): $(cat "$out")"
    broken=$((broken + 1))
    return
  fi
  if ((${non2xx:-0} + ${errors:-0} + invalid > 0)); then
    fail "K=$k, $connections connections: ${non2xx:-0} non-2xx, ${errors:-0} socket errors, $invalid invalid replies ($(grep '^invalid' "$out"))"
    broken=$((broken + 1))
  fi
  local slice
  slice=$(awk -v rps="$rps" -v wall="$wall" -v user="$user" -v sys="$sys" \
    -v hz="$tick_hz" -v nginx="$nginx_cpu" -v i0="${instance_cpu[0]}" -v i1="${instance_cpu[1]}" \
    -v i2="${instance_cpu[2]}" -v busy=$((machine_busy - busy0)) -v total=$((machine_total - total0)) \
    -v n="$cores" 'BEGIN {
      printf "%s %.2f %.2f %.2f %.2f %.2f %.2f", rps, nginx / hz / wall, (user + sys) / wall,
        i0 / hz / wall, i1 / hz / wall, i2 / hz / wall, busy / total * n }')
  echo "$connections $k $slice" >>"$work/slices"
  progress "  K=$k, $connections connections: req/s, CPU of nginx, wrk, instances 0 1 2, machine: $slice"
}

mkdir -p "$work/wrk"
kinds="1 2 3"
((direct)) && kinds="0 $kinds"
progress "$rounds rounds of ${seconds}s slices, connections: $connection_counts, wrk threads: $wrk_threads"
for ((round = 1; round <= rounds; round++)); do
  progress "round $round"
  for connections in $connection_counts; do
    for k in $kinds; do run_slice "$connections" "$k"; done
  done
done

# --- Table ----------------------------------------------------------------------------

echo
echo "nginx $("$nginx_exe" -v 2>&1 | sed 's/.*: //') ($worker_count workers), wrk $wrk_threads threads," \
  "$users_per_instance web users per instance, $rounds rounds x ${seconds}s, $(date -u +%Y-%m-%d)"
echo "$cores x $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)." \
  "CPU in cores (1.00 = one core busy all the time); every figure the median over the rounds."
echo
echo "| Connections | Instances | Requests/s | vs 1 instance | nginx | wrk | Instances (each) | Other processes | Idle | CPU per request: nginx, instances |"
echo "| ---: | --- | ---: | ---: | ---: | ---: | --- | ---: | ---: | ---: |"
# Prints the rows; exits 0 when 3 instances reached 2.5 times one at every
# connection count.
awk -v n="$cores" '
  function median(key, count, list, i, j, v) {
    count = split(values[key], list, " ")
    for (i = 2; i <= count; i++) {  # insertion sort: a handful of rounds
      v = list[i] + 0
      for (j = i - 1; j >= 1 && list[j] + 0 > v; j--) list[j + 1] = list[j]
      list[j + 1] = v
    }
    return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
  }
  {
    c = $1; k = $2
    if (!((c, k) in seen)) { seen[c, k] = 1; if (!(c in order)) { order[c] = ++counts; byindex[counts] = c } }
    others = $9 - $4 - $5 - $6 - $7 - $8
    for (col = 3; col <= 9; col++) values[c, k, col] = values[c, k, col] " " $col
    values[c, k, 10] = values[c, k, 10] " " others
  }
  END {
    met = 1
    for (ci = 1; ci <= counts; ci++) {
      c = byindex[ci]
      one = ((c, 1) in seen) ? median(c SUBSEP 1 SUBSEP 3) : 0
      for (k = 0; k <= 3; k++) {
        if (!((c, k) in seen)) continue
        rps = median(c SUBSEP k SUBSEP 3)
        nginx = median(c SUBSEP k SUBSEP 4)
        each = ""; sum = 0
        for (i = 0; i < (k == 0 ? 1 : k); i++) {
          v = median(c SUBSEP k SUBSEP (6 + i)); sum += v
          each = each (i ? "+" : "") sprintf("%.2f", v)
        }
        label = k == 0 ? "1, no nginx (plain HTTP)" : k
        ratio = one > 0 ? sprintf(k == 0 ? "(%.2fx)" : "%.2fx", rps / one) : "-"
        per = (k == 0 ? "-" : sprintf("%.0f us", nginx / rps * 1e6)) sprintf(", %.0f us", sum / rps * 1e6)
        printf "| %s | %s | %.0f | %s | %.2f | %.2f | %.2f (%s) | %.2f | %.1f | %s |\n", c, label, rps, ratio,
          nginx, median(c SUBSEP k SUBSEP 5), sum, each, median(c SUBSEP k SUBSEP 10),
          n - median(c SUBSEP k SUBSEP 9), per
        if (k == 3 && !(one > 0 && rps / one >= 2.5)) met = 0
        if (k == 0 && sum > 0) alone[c] = rps / sum
        if (k == 1 && sum > 0) {
          wrk = median(c SUBSEP k SUBSEP 5)
          cost[c] = (nginx + wrk + sum) / rps
          split_of[c] = sprintf("nginx %.0f, wrk %.0f, instance %.0f", nginx / rps * 1e6, wrk / rps * 1e6, sum / rps * 1e6)
          if (!(c in alone)) alone[c] = rps / sum
        }
      }
    }
    # What the measured costs allow on this machine, whatever runs beside:
    # n cores divided by the CPU of one request through nginx, next to what
    # one instance serves with a whole core of its own (measured straight,
    # where the service alone was measured).
    printf "\nThe ceiling that these costs leave on %d cores:\n", n
    for (ci = 1; ci <= counts; ci++) {
      c = byindex[ci]
      if (!(c in cost)) continue
      printf "- %s connections: a request through nginx takes %.0f us of CPU in all (%s), so %d cores carry" \
        " at most %.0f requests/s; one instance serves %.0f/s with a whole core, so at most %.2fx one" \
        " instance fits.\n", c, cost[c] * 1e6, split_of[c], n, n / cost[c], alone[c], n / cost[c] / alone[c]
    }
    exit !met
  }' "$work/slices"
target_met=$((!$?))
echo
if ((broken > 0)); then
  echo "$broken slices had replies that were no valid poll (see standard error)."
else
  echo "Every reply through nginx was 200 with a valid poll body (no non-2xx, no socket errors)."
fi
((target_met)) && echo "Target 3 instances >= 2.5x one: met at every connection count." ||
  echo "Target 3 instances >= 2.5x one: missed (see the CPU columns for what saturated)."
((broken == 0 && target_met))
