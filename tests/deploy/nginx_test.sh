#!/usr/bin/env bash
# End-to-end test of the nginx recipe (deploy/nginx/tolvane.conf): Debian's
# nginx in front of three service instances and a hub, all on loopback, the
# recipe used with only its ports and paths replaced. Web users are curl
# clients, each from its own loopback address (127.0.0.0/8 is all local), so
# that the per-address limits see them as different visitors.
#
# Usage: nginx_test.sh TOLVANE_EXE HUB_EXE RECIPE
# Exit status 0 when every check passed; any missing tool is a failure.
#
# "check && pass || fail" is safe throughout: pass only echoes.
# shellcheck disable=SC2015
set -uo pipefail

tolvane_exe=${1:?usage: nginx_test.sh TOLVANE_EXE HUB_EXE RECIPE}
hub_exe=${2:?usage: nginx_test.sh TOLVANE_EXE HUB_EXE RECIPE}
recipe=${3:?usage: nginx_test.sh TOLVANE_EXE HUB_EXE RECIPE}
# The instances run in folders of their own.
[[ $tolvane_exe == /* ]] || tolvane_exe=$PWD/$tolvane_exe

# Ports, processes, the certificate and nginx: the fixture starts them all.
# shellcheck source=tests/deploy/nginx_fixture.sh
source "$(dirname "${BASH_SOURCE[0]}")/nginx_fixture.sh"

# --- What the instances saw ------------------------------------------------------

# The instances that made a web user under the nick: the log names a CID
# only by a tag keyed per instance, so the nick, unique here, tells where
# its CID's requests went (one sent elsewhere would make a web user there
# under its text, or be refused).
instance_of() {
  local nick=$1 i found=""
  for i in 0 1 2; do
    grep -qF -- "(nick '$nick')." "$work/instance$i/console.log" && found+="$i"
  done
  echo "$found"
}
count_new_hubs() { cat "$work"/instance*/console.log | grep -c " \* New hub " || true; }
all_instance_logs() { cat "$work"/instance*/console.log; }

# --- The page and the redirect ----------------------------------------------------

body=$(get 127.0.0.2 /)
[[ $body == *"page fixture"*$'\n'200 ]] && pass "/ is the page's index.html" || fail "/ answered: $body"
body=$(get 127.0.0.2 /app.js -D "$work/app.js.head")
grep -qi '^content-type: application/javascript' "$work/app.js.head" && [[ $body == *"fixture = 1"*$'\n'200 ]] &&
  pass "a page file is served with its type" || fail "/app.js answered: $body $(cat "$work/app.js.head")"
redirect=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$http_port/rdcid/say/SECRET-plain")
[[ $redirect == "301 https://127.0.0.1:$https_port/rdcid/say/SECRET-plain" ]] &&
  pass "plain HTTP redirects to HTTPS, on the HTTPS server's port" || fail "plain HTTP answered: $redirect"

# --- 30 web users ---------------------------------------------------------------------

cids=()
addresses=()
nicks=()
join_user() {
  local n=${#cids[@]}
  local cid="c${RANDOM}x$n" address="127.0.0.$((10 + n))" nick="web$n"
  local body
  body=$(get "$address" "/$cid/join/$nick")
  [[ $body == $'0||\n200' ]] || fail "join of $cid answered: $body"
  cids+=("$cid")
  addresses+=("$address")
  nicks+=("$nick")
}
for ((n = 0; n < 30; n++)); do join_user; done

# Each user polls a few times on one kept-alive connection, and a request
# that no instance can route (an unknown CID, closed without a reply) comes
# in between: it must get 502 and move nobody.
for ((n = 0; n < ${#cids[@]}; n++)); do
  out=$(get_many "${addresses[n]}" '%{http_code} %{num_connects} ' \
    "/${cids[n]}" "/unknown$n" "/${cids[n]}/" "/${cids[n]}")
  [[ $out == "200 1 502 0 200 0 200 0 " ]] ||
    fail "polls of ${cids[n]} (status, new connections): $out"
done
pass "polls answered on one kept-alive connection; unknown CIDs get 502"

# Pages on other origins read the replies, nginx's own answers included: one
# Access-Control-Allow-Origin each, or browsers refuse them.
get "${addresses[0]}" "/${cids[0]}" -o /dev/null -D "$work/poll.head" >/dev/null
get "${addresses[0]}" "/unknown-cid" -o /dev/null -D "$work/502.head" >/dev/null
[[ $(grep -ci '^access-control-allow-origin: \*' "$work/poll.head") == 1 &&
  $(grep -ci '^access-control-allow-origin: \*' "$work/502.head") == 1 ]] &&
  pass "one Access-Control-Allow-Origin on replies and on nginx's 502" ||
  fail "Access-Control-Allow-Origin: $(grep -i '^access-control' "$work/poll.head" "$work/502.head")"

# Every CID on exactly one instance, and all three with some. With 30 random
# CIDs one instance stays empty about once in 70 000 runs: more users then.
spread_ok() {
  local counts=(0 0 0) n owner
  for ((n = 0; n < ${#cids[@]}; n++)); do
    owner=$(instance_of "${nicks[n]}")
    if [[ ${#owner} != 1 ]]; then
      fail "requests of ${cids[n]} reached instances '$owner'"
      return 0
    fi
    counts[owner]=$((counts[owner] + 1))
  done
  echo "users per instance: ${counts[*]}"
  ((counts[0] > 0 && counts[1] > 0 && counts[2] > 0))
}
until spread_ok; do
  ((${#cids[@]} < 60)) || die "60 web users and still an instance without any"
  join_user
done
pass "every request of a web user reached one instance, all three got some"

# --- Chat across instances through the hub ---------------------------------------------

owners=()
for ((n = 0; n < ${#cids[@]}; n++)); do owners+=("$(instance_of "${nicks[n]}")"); done
a=0
b=""
for ((n = 1; n < ${#cids[@]}; n++)); do
  [[ ${owners[n]} != "${owners[a]}" ]] && b=$n && break
done
[[ -n $b ]] || die "no two users on different instances"

# poll_until USER LINE: polls until a poll body holds the line, up to 4 s.
poll_until() {
  local n=$1 line=$2 i body
  for ((i = 0; i < 20; i++)); do
    body=$(get "${addresses[n]}" "/${cids[n]}")
    grep -qxF -- "$line" <<<"$body" && return 0
    sleep 0.2
  done
  return 1
}
# sent_through FROM-USER PATH TO-USER LINE: sends, and sends again while the
# line does not arrive: hubs drop what a user sends before its login is done.
sent_through() {
  local from=$1 path=$2 to=$3 line=$4 try
  for ((try = 0; try < 10; try++)); do
    get "${addresses[from]}" "/${cids[from]}$path" >/dev/null
    poll_until "$to" "$line" && return 0
  done
  return 1
}
sent_through "$a" "/say/SECRET-chat%20to%20all" "$b" "2|${nicks[a]}|SECRET-chat to all" &&
  pass "chat from instance ${owners[a]} reached a user on instance ${owners[b]}" ||
  fail "the chat line of ${cids[a]} never reached ${cids[b]}"
sent_through "$b" "/PM/${nicks[a]}/SECRET-private" "$a" "3|${nicks[b]}|SECRET-private" &&
  pass "a private message came back the other way" ||
  fail "the private message of ${cids[b]} never reached ${cids[a]}"
# A password route: nothing for nginx to know beyond keeping it out of logs.
get "${addresses[a]}" "/${cids[a]}/Pass/SECRET-password" >/dev/null

# --- Live routes ------------------------------------------------------------------------

# live_poll USER ACK WAIT [curl options...]: one live poll of that user;
# prints the body, then the status line as get does.
live_poll() {
  local n=$1 ack=$2 wait=$3
  shift 3
  get "${addresses[n]}" "/live/${cids[n]}/poll?ack=$ack&wait=$wait" "$@"
}
# ack_after ACK BODY: what a page acknowledges after a live poll's body:
# the number of its last event, or ACK when it brought none.
ack_after() {
  local last
  last=$(sed -n '2,$s/^\([0-9][0-9]*\)|.*/\1/p' <<<"$2" | tail -n 1)
  echo "${last:-$1}"
}
hub_logins() { grep -cE "(^| )$1 logged in " "$work/hub.log" || true; }

# Whatever user a has had since its login, taken: an answer at once.
body=$(live_poll "$a" 0 0)
ack_a=$(ack_after 0 "$body")
[[ $body == live\|*$'\n'200 ]] && pass "a live poll through nginx reaches the web user's instance" ||
  fail "a live poll of ${cids[a]} answered: $body"
body=$(live_poll "$a" "$ack_a" 0)
[[ $body == live\|*$'\n\n'200 && $(ack_after "$ack_a" "$body") == "$ack_a" ]] ||
  fail "a live poll after everything was taken brought more: $body"

# A held poll, answered by the next event: a line that b sends on the live
# routes, through the hub, from another instance.
held_started=$SECONDS
live_poll "$a" "$ack_a" 40000 >"$work/held.out" &
held_pid=$!
started_pids+=("$held_pid")
sleep 1
kill -0 "$held_pid" 2>/dev/null && pass "a live poll with nothing to hand out is held" ||
  fail "the held poll ended at once: $(cat "$work/held.out")"
body=$(get "${addresses[b]}" "/live/${cids[b]}/say/1/SECRET-live%20line")
[[ $body == $'sent|1\n\n200' ]] || fail "a live send answered: $body"
wait "$held_pid"
held_seconds=$((SECONDS - held_started))
held=$(<"$work/held.out")
line_number=$(grep -F "|2|${nicks[b]}|SECRET-live line" <<<"$held" | cut -d'|' -f1)
[[ -n $line_number && $held == *$'\n'200 ]] && ((held_seconds < 30)) &&
  pass "the held poll was answered by the line, after $held_seconds s" ||
  fail "the held poll answered after $held_seconds s: $held"
body=$(get "${addresses[b]}" "/live/${cids[b]}/say/1/SECRET-live%20line")
[[ $body == $'done|1\n\n200' ]] && pass "a send repeated under its number is not sent again" ||
  fail "a repeated live send answered: $body"

# nginx keeps the connection to the instance for the next live request
# (the old routes' connections are all closed by now).
kept=$(ss -Htn state established "( dport = :${instance_ports[owners[a]]} )" | wc -l)
((kept >= 1)) && pass "nginx keeps $kept connection(s) to the instance after live requests" ||
  fail "no connection kept to instance ${owners[a]} after live requests"

# The page reloads: a new connection, the same CID, and the acknowledgement
# it had stored before the line came. The line comes again under its number
# (nothing acknowledged is lost), and the hub saw one login only.
body=$(live_poll "$a" "$ack_a" 0)
[[ $(grep -F "|2|${nicks[b]}|SECRET-live line" <<<"$body" | cut -d'|' -f1) == "$line_number" ]] &&
  pass "after a reload the same CID gets the line again under number $line_number" ||
  fail "the reloaded page's poll answered: $body"
body=$(live_poll "$a" "$line_number" 0)
[[ $(ack_after "$line_number" "$body") == "$line_number" ]] || fail "the acknowledged line came once more: $body"
logins=$(hub_logins "${nicks[a]}")
((logins == 1)) && pass "the reload resumed the web user: one login at the hub" ||
  fail "${nicks[a]} logged in to the hub $logins times"

# --- The live stream ------------------------------------------------------------------

# stream_of USER AFTER OUT: user's live stream, after number AFTER, written
# to OUT as it comes, in the background; its pid in stream_pid.
stream_of() {
  curl -sN --cacert "$ngx/fullchain.pem" --interface "${addresses[$1]}" --max-time 30 \
    "$base/live/${cids[$1]}/stream?ack=$2" >"$3" &
  stream_pid=$!
  started_pids+=("$stream_pid")
}
# until_in FILE TEXT: waits up to 5 s for TEXT in FILE.
until_in() {
  local i
  for ((i = 0; i < 50; i++)); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}
# A stream through nginx (its own location, nothing buffered): the line b
# sends reaches a's open stream as it comes, as an event numbered by its id.
stream_line="|2|${nicks[b]}|stream line"
stream_of "$a" "$line_number" "$work/stream1.out"
first_stream=$stream_pid
until_in "$work/stream1.out" ":" || fail "the stream through nginx brought no first bytes"
body=$(get "${addresses[b]}" "/live/${cids[b]}/say/2/stream%20line")
[[ $body == $'sent|2\n\n200' ]] || fail "a live send answered: $body"
until_in "$work/stream1.out" "$stream_line" &&
  stream_number=$(sed -n "s/^data: \([0-9]*\)|2|${nicks[b]}|stream line\$/\1/p" "$work/stream1.out") &&
  grep -qx "id: $stream_number" "$work/stream1.out" &&
  pass "a stream through nginx brings the line as it comes, event $stream_number" ||
  fail "the stream through nginx brought: $(cat "$work/stream1.out")"
# The page reloads: a new stream after the number it had stored brings the
# line again under its number, and ends the older stream.
stream_of "$a" "$line_number" "$work/stream2.out"
until_in "$work/stream2.out" "$stream_line" && grep -qx "id: ${stream_number:-x}" "$work/stream2.out" &&
  pass "a reloaded page's stream brings the line again under its number" ||
  fail "the reloaded page's stream brought: $(cat "$work/stream2.out")"
wait "$first_stream"
pass "the newer stream of a CID ended the older"
kill "$stream_pid" 2>/dev/null

# --- Join limit -----------------------------------------------------------------------

hubs_before=$(count_new_hubs)
paths=()
for ((n = 0; n < 8; n++)); do paths+=("/limit${RANDOM}x$n/join/limited$n"); done
codes=$(get_many 127.0.0.200 '%{http_code} ' "${paths[@]}")
sleep 0.5
hubs_after=$(count_new_hubs)
[[ $codes == "200 200 200 200 200 503 503 503 " ]] &&
  pass "five joins at once from one address, the rest 503" || fail "eight joins from one address: $codes"
((hubs_after - hubs_before == 5)) && pass "refused joins opened no hub connection" ||
  fail "eight joins, five let through, made $((hubs_after - hubs_before)) hub connections"
# What the web users behind that address send is no join: it still passes.
joined=${paths[0]%/join/*}
codes=$(get_many 127.0.0.200 '%{http_code} ' "$joined/say/hi" "$joined/SAY/hi" "$joined/Pm/web0/hi" \
  "$joined/pass/x" "$joined" "$joined/" "/live$joined/poll?ack=0&wait=0" "/live$joined/say/1/hi" \
  "/live$joined/poll?ack=0&wait=0" "/live$joined/leave")
[[ $codes == "200 200 200 200 200 200 200 200 200 200 " ]] &&
  pass "chat, private messages, passwords, polls and the live routes are no joins" ||
  fail "requests of a joined user past the join limit: $codes"

# The instances counted every join under the client nginx named: none of them
# made more than nginx let through, so none was refused.
refusals=$(all_instance_logs | grep -c "Refused a new web user" || true)
((refusals == 0)) && pass "the instances count joins by the client nginx names" ||
  fail "the instances refused $refusals joins: $(all_instance_logs | grep -m3 Refused)"
grep -q "Forwarding headers trusted from 127.0.0.1." "$work/instance0/console.log" &&
  pass "the instances trust nginx's forwarding headers" ||
  fail "instance 0 does not trust nginx: $(head -8 "$work/instance0/console.log")"

# --- Limit on all requests ------------------------------------------------------------

targets=()
for ((n = 0; n < 200; n++)); do targets+=(-o /dev/null "$base/index.html"); done
codes=$(curl -s --no-progress-meter -Z --parallel-max 50 --cacert "$ngx/fullchain.pem" --interface 127.0.0.201 \
  --max-time 30 -w '%{http_code}\n' "${targets[@]}" | sort | uniq -c | tr -s ' \n' '  ')
ok=$(grep -o '[0-9]* 200' <<<"$codes" | cut -d' ' -f1)
refused=$(grep -o '[0-9]* 503' <<<"$codes" | cut -d' ' -f1)
((${ok:-0} >= 41 && ${refused:-0} > 0)) && pass "a flood from one address is cut at its burst" ||
  fail "200 requests from one address: $codes"

# --- Bad input --------------------------------------------------------------------------

# Slow headers: half a request head, then nothing. nginx must close after its
# header time-out; the slow client is run in the background meanwhile.
mkfifo "$work/slow.in"
slow_started=$SECONDS
timeout 45 openssl s_client -quiet -connect "127.0.0.1:$https_port" <"$work/slow.in" >"$work/slow.out" 2>&1 &
slow_pid=$!
started_pids+=("$slow_pid")
exec 5>"$work/slow.in"
printf 'GET /slowcid HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&5

long=$(printf 'A%.0s' {1..9000})
bad_cases=(
  # path | curl options | expected status | what
  "//nocidjoin/x||404|an empty CID"
  "/toolongcid/say/$long|--http1.1|414|an over-long URI"
  "/toolongcid/say/$long$long|--http2|000|an over-long URI over HTTP/2 (the connection refused)"
  "/bodycid/join/x|--data-binary x -X GET|413|a GET with a one-byte body"
  "/chunkcid/join/x|-H Transfer-Encoding:chunked --data-binary body -X GET|413|a chunked body"
  "/postcid/join/x|-X POST|405|another method"
  "/headcid/join/x|-I|405|HEAD"
)
for entry in "${bad_cases[@]}"; do
  IFS='|' read -r path options expected what <<<"$entry"
  # shellcheck disable=SC2086
  code=$(get 127.0.0.3 "$path" $options -o /dev/null | tail -n 1)
  [[ $code == "$expected" ]] && pass "$what: $code" || fail "$what: $code, expected $expected"
done

wait "$slow_pid"
slow_status=$?
exec 5>&-
# Closed by the header time-out (5 s): not at once, and not left open.
slow_seconds=$((SECONDS - slow_started))
((slow_status != 124 && slow_seconds >= 4 && slow_seconds < 30)) &&
  pass "slow headers: nginx closed after $slow_seconds s" ||
  fail "slow headers: status $slow_status after $slow_seconds s: $(cat "$work/slow.out")"

reached=""
for marker in nocidjoin toolongcid bodycid chunkcid postcid headcid slowcid rdcid; do
  all_instance_logs | grep -q "$marker" && reached+=" $marker"
done
[[ -z $reached ]] && pass "no bad request reached an instance" || fail "bad requests reached an instance:$reached"

# --- A dead instance ----------------------------------------------------------------------

# b's page holds a live poll when its instance stops (SIGTERM: the clean
# stop, which answers the held poll with what it has), and another page of
# the same instance a stream, which the stop ends.
dead=${owners[b]}
streamer=""
for ((n = 0; n < ${#cids[@]}; n++)); do
  [[ ${owners[n]} == "$dead" && $n != "$b" ]] && streamer=$n && break
done
[[ -n $streamer ]] && stream_of "$streamer" 0 "$work/stream-stop.out"
live_poll "$b" 0 40000 >"$work/held-stop.out" &
held_pid=$!
started_pids+=("$held_pid")
sleep 1
kill "${instance_pids[dead]}"
wait "${instance_pids[dead]}" 2>/dev/null
wait "$held_pid"
if [[ -n $streamer ]]; then
  wait "$stream_pid" && pass "a stream open at a clean stop ends with the instance" ||
    fail "the stream open at the stop did not end cleanly: $(cat "$work/stream-stop.out")"
fi
held=$(<"$work/held-stop.out")
[[ $held == live\|*$'\n'200 ]] && pass "a poll held at a clean stop is answered" ||
  fail "the poll held at the stop answered: $held"
live_ok=0
for ((n = 0; n < ${#cids[@]}; n++)); do
  codes=$(get_many "${addresses[n]}" '%{http_code} ' "/${cids[n]}" "/${cids[n]}/say/SECRET-after%20death")
  if [[ ${owners[n]} == "$dead" ]]; then
    codes+=$(get_many "${addresses[n]}" '%{http_code} ' "/live/${cids[n]}/poll?ack=0&wait=0")
    [[ $codes == "502 502 502 " ]] || fail "a user of the dead instance got $codes"
  else
    [[ $codes == "200 200 " ]] && live_ok=$((live_ok + 1)) || fail "a user of a live instance got $codes"
  fi
done
# Nobody's request went to another instance: neither the live users' nor
# those of the dead one (a chat line retried elsewhere would have made a
# web user there under the text as nick).
spread_ok >/dev/null
((live_ok > 0)) && pass "dead instance: its users get 502, the $live_ok others go on"

# A rejoin under a fresh CID: a page keeps trying fresh CIDs until one lands
# on a live instance (two in three at each try).
rejoined=""
rejoined_nick=""
for ((try = 0; try < 30; try++)); do
  cid="rejoin${RANDOM}x$try"
  body=$(get "127.0.0.$((100 + try))" "/$cid/join/again$try")
  if [[ $body == $'0||\n200' ]]; then
    rejoined=$cid
    rejoined_nick=again$try
    break
  fi
  [[ $body == *$'\n'502 ]] || fail "a rejoin answered: $body"
done
owner=$(instance_of "$rejoined_nick")
[[ -n $rejoined && ${#owner} == 1 && $owner != "$dead" ]] &&
  pass "a rejoin under a new CID landed on live instance $owner after $try refused tries" ||
  fail "rejoin: CID '$rejoined' on '$owner'"

# --- The instance restarted ------------------------------------------------------------------

# Back on its port, it knows none of its former web users: on the live
# routes it says so, 404 "unknown", where the old routes still get nginx's
# 502 (the instance closes without a reply).
start_instance "$dead"
wait_for_port "${instance_ports[dead]}" "the restarted instance $dead"
unknown_ok=0
for ((n = 0; n < ${#cids[@]}; n++)); do
  [[ ${owners[n]} == "$dead" ]] || continue
  body=$(live_poll "$n" 0 30000)
  code=$(get "${addresses[n]}" "/${cids[n]}" -o /dev/null | tail -n 1)
  [[ $body == $'unknown\n\n404' && $code == 502 ]] && unknown_ok=$((unknown_ok + 1)) ||
    fail "after the restart ${cids[n]} got: live '$body', old route $code"
done
((unknown_ok > 0)) && pass "after the restart its $unknown_ok former users get 404 unknown on the live routes"
if [[ -n $streamer ]]; then
  body=$(get "${addresses[streamer]}" "/live/${cids[streamer]}/stream?ack=0")
  [[ $body == $'unknown\n\n404' ]] && pass "after the restart a stream of a former user gets 404 unknown" ||
    fail "after the restart a stream got: $body"
fi

# b's page rejoins at once: a fresh CID, the same nick, which the hub let go
# when the instance stopped; a live poll brings the login.
rejoined=""
for ((try = 0; try < 5 && ${#rejoined} == 0; try++)); do
  cid="back${RANDOM}x$try"
  body=$(get "${addresses[b]}" "/$cid/join/${nicks[b]}")
  [[ $body == $'0||\n200' ]] && rejoined=$cid
done
logged_in=""
for ((try = 0; try < 20 && ${#rejoined} > 0; try++)); do
  body=$(get "${addresses[b]}" "/live/$rejoined/poll?ack=0&wait=2000")
  if grep -qF "|4||Joined the hub as '${nicks[b]}'." <<<"$body"; then
    logged_in=1
    break
  fi
done
[[ -n $logged_in && $(hub_logins "${nicks[b]}") == 2 ]] &&
  pass "the page rejoined under the same nick at once" ||
  fail "the rejoin of ${nicks[b]} as '$rejoined': $body (logins at the hub: $(hub_logins "${nicks[b]}"))"

# --- What nginx wrote ------------------------------------------------------------------------

nginx_logs=("$ngx/logs/access.log" "$ngx/logs/error.log" "$ngx/logs/main-error.log")
# Made 0640 before nginx started, they stay so: nobody but the operator reads CIDs.
modes=$(stat -c %a "$ngx/logs/access.log" "$ngx/logs/error.log" | tr '\n' ' ')
[[ $modes == "640 640 " ]] && pass "the access and error logs stay readable by the operator only" ||
  fail "the logs' modes: $modes"
grep -l SECRET "${nginx_logs[@]}" && fail "what users typed appears in nginx's logs"
grep -qF "GET /${cids[a]}/say/- " "$ngx/logs/access.log" &&
  grep -qF "GET /${cids[b]}/PM/- " "$ngx/logs/access.log" &&
  grep -qF "GET /${cids[a]}/Pass/- " "$ngx/logs/access.log" &&
  grep -qF "GET /${cids[a]}/join/${nicks[a]} " "$ngx/logs/access.log" &&
  grep -qF "GET /live/${cids[b]}/say/1/- " "$ngx/logs/access.log" &&
  pass "the access log shows chat, private and password requests without their texts" ||
  fail "the access log lacks the masked lines"

((failures == 0)) || {
  echo "$failures check(s) failed" >&2
  exit 1
}
echo "all checks passed"
