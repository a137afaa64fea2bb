#!/usr/bin/env bash
# tools/try-demo.sh [WEBPORT]: the demo in one command. Starts the demo hub on
# a free loopback port and the service against it, in a temporary folder with
# settings of its own that serve a copy of the page of web/ made at the start,
# compressed as a deployment ships it (tools/page-gzip.sh), prints the address
# to open and runs until Ctrl+C (or SIGTERM), which stops both and removes the
# folder.
# The executables come from build/ (or the folder in TOLVANE_BUILD).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLVANE_BUILD:-$repo/build}"
hub_exe="$build/tolvane-demo-hub"
service_exe="$build/tolvane"
fixed_port="${1:-}"

for exe in "$hub_exe" "$service_exe"; do
  if [[ ! -x "$exe" ]]; then
    echo "try-demo: $exe is missing; build first: cmake -S . -B build && cmake --build build -j\"\$(nproc)\"" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-demo.XXXXXX")"
hub_pid=""
service_pid=""

# shellcheck disable=SC2317  # reached through the traps
stop_both() {
  trap - EXIT INT TERM
  for pid in $service_pid $hub_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_both EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to 20 s for a text in a log file; fails early if the process ends.
wait_for_line() {
  local file="$1" text="$2" pid="$3"
  for _ in $(seq 200); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Whether something accepts connections on the loopback port.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A copy, so that the compressed files land in the demo's folder rather than
# in the repository's web/.
cp -R "$repo/web" "$work/web"
"$repo/tools/page-gzip.sh" "$work/web" >/dev/null

"$hub_exe" 0 >"$work/hub.log" 2>&1 &
hub_pid=$!
if ! wait_for_line "$work/hub.log" " listening on " "$hub_pid"; then
  echo "try-demo: the demo hub did not start:" >&2
  cat "$work/hub.log" >&2
  exit 1
fi
hub_port="$(sed -n 's/.* listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/hub.log" | head -n 1)"

# The service takes its web port from its settings only: pick a free one, and
# pick again should another program take it first.
for attempt in 1 2 3 4 5; do
  if [[ -n "$fixed_port" ]]; then
    web_port="$fixed_port"
  else
    web_port=$((20000 + RANDOM % 40000))
    port_in_use "$web_port" && continue
  fi
  cat >"$work/tolvane.ini" <<EOF
# Written by tools/try-demo.sh for this run only.
[tolvane]
hubaddress=127.0.0.1
hubport=$hub_port
hubshare=0
hubtimeout=60000
webport=$web_port
webtimeout=3000
webroot=$work/web
EOF
  (cd "$work" && exec "$service_exe") >"$work/service.log" 2>&1 &
  service_pid=$!
  if wait_for_line "$work/service.log" "Listening for connections..." "$service_pid"; then
    # The line comes just before the port is taken; a service that could
    # not take it ends right after.
    sleep 0.5
    kill -0 "$service_pid" 2>/dev/null && break
  fi
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
  if [[ -n "$fixed_port" || $attempt -eq 5 ]]; then
    echo "try-demo: the service did not start:" >&2
    cat "$work/service.log" >&2
    exit 1
  fi
done

echo "Tolvane demo: open http://127.0.0.1:$web_port/ (demo hub on 127.0.0.1:$hub_port, logs in $work; Ctrl+C stops)"

# Runs until either program ends (which it should not) or a signal arrives.
wait -n "$hub_pid" "$service_pid" || true
echo "try-demo: a program of the demo ended; its logs:" >&2
cat "$work/hub.log" "$work/service.log" >&2
exit 1
