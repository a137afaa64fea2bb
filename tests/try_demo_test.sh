#!/usr/bin/env bash
# tools/try-demo.sh end to end: it prints the address to open, the page comes
# compressed to a client that takes gzip and as a 304 to one that has it, a
# web user joins the demo hub through that address, and SIGTERM (what Ctrl+C
# amounts to) stops the demo hub and the service and removes the demo's folder.
# Usage: try_demo_test.sh BUILD_DIR
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
export TOLVANE_BUILD="$1"
out="$(mktemp)"
demo_pid=""
children=""
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  for pid in $demo_pid $children; do
    kill "$pid" 2>/dev/null || true
  done
  rm -f "$out"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  cat "$out" >&2
  exit 1
}

# Waits up to 30 s for the command to succeed.
eventually() {
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# One GET on loopback; prints the reply.
http_get() {
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET %s HTTP/1.1\r\nHost: t\r\n\r\n' "$2" >&3
  cat <&3
  exec 3<&-
}

"$repo/tools/try-demo.sh" >"$out" 2>&1 &
demo_pid=$!
eventually grep -q "Ctrl+C stops" "$out" || fail "no address line"
line="$(cat "$out")"
[[ "$(wc -l <"$out")" -eq 1 ]] || fail "more than one line"
web_port="$(sed -n 's|^Tolvane demo: open http://127\.0\.0\.1:\([0-9]*\)/ .*|\1|p' <<<"$line")"
folder="$(sed -n 's|.* logs in \([^;]*\);.*|\1|p' <<<"$line")"
[[ -n "$web_port" && -d "$folder" ]] || fail "unexpected line"
# The script's own children, read from /proc (a fresh machine may lack pgrep).
for status in /proc/[0-9]*/status; do
  parent="$(awk '/^PPid:/ { print $2 }' "$status" 2>/dev/null || true)"
  if [[ "$parent" == "$demo_pid" ]]; then
    pid="${status#/proc/}"
    children+="${pid%/status} "
  fi
done
[[ "$(wc -w <<<"$children")" -eq 2 ]] || fail "expected two programs, found: $children"

# The page's script as a browser asks for it: compressed, the same bytes once
# decompressed; then, with its tag, a 304.
page="http://127.0.0.1:$web_port/app.js"
curl -sS -H 'Accept-Encoding: gzip, deflate, br' -D "$folder/head" -o "$folder/app.js.gz" "$page" ||
  fail "no page file"
grep -qi '^Content-Encoding: gzip' "$folder/head" || fail "not compressed: $(cat "$folder/head")"
gzip -dc "$folder/app.js.gz" | cmp -s - "$repo/web/app.js" || fail "compressed app.js is not web/app.js"
tag="$(sed -n 's/^ETag: \(.*\)\r$/\1/p' "$folder/head")"
status="$(curl -sS -H 'Accept-Encoding: gzip' -H "If-None-Match: $tag" -o /dev/null -w '%{http_code}' "$page")"
[[ "$status" == 304 ]] || fail "a reload with ETag $tag got $status"

http_get "$web_port" /t1/join/tester | grep -q '0||' || fail "join refused"
joined() { http_get "$web_port" /t1 >>"$folder/polls"; grep -q "5|tester|" "$folder/polls"; }
eventually joined || fail "not logged in to the demo hub: $(cat "$folder/polls")"

gone() { ! kill -0 "$1" 2>/dev/null; }
kill -TERM "$demo_pid"
eventually gone "$demo_pid" || fail "try-demo.sh still runs"
demo_pid=""
for pid in $children; do
  gone "$pid" || fail "process $pid still runs"
done
children=""
[[ ! -e "$folder" ]] || fail "$folder is left behind"
echo "try-demo.sh: address printed, page compressed and revalidated, login through it, both stopped"
