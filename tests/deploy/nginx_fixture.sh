#!/usr/bin/env bash
# What the nginx recipe test (and anything else that needs the recipe running)
# stands on: Debian's nginx with deploy/nginx/tolvane.conf, its ports and
# paths replaced and nothing else, in front of three instances of the service
# and a hub, all on loopback in a temporary folder that is removed at exit.
# Sourced, not run: the caller sets tolvane_exe (absolute), hub_exe and
# recipe first. It leaves: $work, $ngx (nginx's folder: logs/, fullchain.pem),
# $base (the HTTPS origin), $http_port, instance_ports and instance_pids
# (instance i runs in $work/instance$i, its console lines in console.log),
# and the helpers fail, die, pass, get, get_many, start_instance and
# wait_for_port. A caller that needs
# nginx run differently (a measurement, say) sets fixture_nginx=0 and starts
# its own with nginx_recipe, start_nginx and free_port.

# A check that failed is reported and counted; the run goes on, so that one
# report shows every broken part. A failure that leaves nothing to test ends
# it (die).
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
  exit 1
}
pass() { echo "ok: $*"; }

# --- Tools ------------------------------------------------------------------

: "${tolvane_exe:?the caller sets tolvane_exe}" "${hub_exe:?the caller sets hub_exe}" \
  "${recipe:?the caller sets recipe}"

nginx_exe=$(command -v nginx || true)
[[ -z $nginx_exe && -x /usr/sbin/nginx ]] && nginx_exe=/usr/sbin/nginx
[[ -n $nginx_exe ]] || die "nginx is not installed (apt-get install nginx-light)"
command -v openssl >/dev/null || die "openssl is not installed (apt-get install openssl)"
command -v curl >/dev/null || die "curl is not installed (apt-get install curl)"
[[ -x $tolvane_exe ]] || die "service executable missing: $tolvane_exe"
[[ -x $hub_exe ]] || die "hub executable missing: $hub_exe"
[[ -r $recipe ]] || die "recipe missing: $recipe"

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-nginx-test.XXXXXX")
started_pids=()

cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${started_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  if ((failures == 0)) && [[ -z ${KEEP_TEST_DIR:-} ]]; then
    rm -rf "$work"
  else
    echo "test files kept in $work" >&2
  fi
}
trap cleanup EXIT

# --- Ports --------------------------------------------------------------------

# A port that nothing on loopback accepts on and that this run has not taken,
# below the range the kernel hands out to outgoing connections (a port in
# use by one of those cannot be listened on, yet accepts nothing).
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
((ephemeral_low > 12000)) || die "the outgoing port range starts at $ephemeral_low: no room for listeners"
taken_ports=" "
free_port() {
  local port
  while :; do
    port=$((10000 + RANDOM % (ephemeral_low - 10000)))
    [[ $taken_ports == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      taken_ports+="$port "
      echo "$port"
      return
    fi
  done
}

# Waits (generously) until something accepts on the port.
wait_for_port() {
  local port=$1 what=$2 i
  for ((i = 0; i < 200; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  die "$what never listened on port $port"
}

hub_port=$(free_port)
http_port=$(free_port)
https_port=$(free_port)
instance_ports=("$(free_port)" "$(free_port)" "$(free_port)")

# --- Hub and instances --------------------------------------------------------

"$hub_exe" "$hub_port" >"$work/hub.log" 2>&1 &
started_pids+=($!)
wait_for_port "$hub_port" "the hub"

# The instances' per-address limits, with nginx (127.0.0.1 as they see it)
# trusted to name each client. The join limit is lower than deploy/README.md's
# and no higher than nginx's burst for one address (5): the test's clients,
# each from an address of its own, stay within it only if the instances
# count them by the address nginx names; counted as nginx's one address, the
# test's joins would be refused. A caller that measures from one address
# sets fixture_instance_limits first (to limits it never reaches).
: "${fixture_instance_limits=webconnectionsperaddress=50
joinsperminute=5
trustedproxies=127.0.0.1}"

# start_instance I: runs instance I in its folder, its console lines added
# to console.log there; leaves its process in instance_pids[I]. Also what a
# caller runs to bring a stopped instance back.
instance_pids=()
start_instance() {
  local i=$1
  (cd "$work/instance$i" && exec "$tolvane_exe" >>"$work/instance$i/console.log" 2>&1) &
  started_pids+=($!)
  # shellcheck disable=SC2034 # read by the scripts that source this one
  instance_pids[i]=$!
}
for i in 0 1 2; do
  dir=$work/instance$i
  mkdir -p "$dir"
  # A long hub time-out: no web user of the test is dropped while it runs.
  cat >"$dir/tolvane.ini" <<EOF
[tolvane]
hubaddress=127.0.0.1
hubport=$hub_port
hubshare=0
hubtimeout=600000
webport=${instance_ports[$i]}
webtimeout=3000
$fixture_instance_limits
EOF
  start_instance "$i"
done
for i in 0 1 2; do wait_for_port "${instance_ports[$i]}" "instance $i"; done

# --- Certificate, page folder, nginx ------------------------------------------

ngx=$work/nginx
mkdir -p "$ngx/web" "$ngx/logs" "$ngx/temp"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$ngx/privkey.pem" -out "$ngx/fullchain.pem" >"$work/openssl.log" 2>&1 ||
  die "openssl could not make the certificate: $(cat "$work/openssl.log")"
echo '<!doctype html><title>page fixture</title>' >"$ngx/web/index.html"
echo 'export const fixture = 1;' >"$ngx/web/app.js"
# nginx started by root runs its workers as "nobody": they must read the page.
chmod 755 "$work" "$ngx" "$ngx/web"
chmod 644 "$ngx/web/"*

# nginx_recipe DIR HTTPS_PORT HTTP_PORT: prints the recipe with its own values
# replaced, each wherever it stands, and nothing else changed: listening on
# loopback at the two ports, the instances of this run, the certificate and
# page of $ngx, the logs in DIR/logs. Every literal must be found, so that
# the recipe and this fixture cannot drift apart unnoticed.
nginx_recipe() {
  local dir=$1 https=$2 http=$3 conf literal s
  local substitutions=(
    "listen 443 ssl" "listen 127.0.0.1:$https ssl"
    "listen 80;" "listen 127.0.0.1:$http;"
    "set \$tolvane_https_port 443;" "set \$tolvane_https_port $https;"
    "127.0.0.1:8081" "127.0.0.1:${instance_ports[0]}"
    "127.0.0.1:8082" "127.0.0.1:${instance_ports[1]}"
    "127.0.0.1:8083" "127.0.0.1:${instance_ports[2]}"
    "/etc/ssl/tolvane/fullchain.pem" "$ngx/fullchain.pem"
    "/etc/ssl/tolvane/privkey.pem" "$ngx/privkey.pem"
    "/srv/tolvane/web" "$ngx/web"
    "/var/log/nginx/tolvane-access.log" "$dir/logs/access.log"
    "/var/log/nginx/tolvane-error.log" "$dir/logs/error.log"
  )
  conf=$(<"$recipe")
  for ((s = 0; s < ${#substitutions[@]}; s += 2)); do
    literal=${substitutions[s]}
    [[ $conf == *"$literal"* ]] || die "the recipe no longer holds '$literal'"
    conf=${conf//"$literal"/${substitutions[s + 1]}}
  done
  printf '%s\n' "$conf"
}

# start_nginx DIR WORKERS HTTPS_PORT HTTP_PORT [CONNECTIONS]: runs nginx in
# DIR on the configuration DIR/tolvane.conf (nginx_recipe's, or a caller's
# variant of it) with WORKERS worker processes of CONNECTIONS (default 512)
# connections each, and waits until it listens on both ports. Leaves
# nginx_pid (the master).
start_nginx() {
  local dir=$1 workers=$2 https=$3 http=$4 connections=${5:-512} log
  mkdir -p "$dir/logs" "$dir/temp"
  # The two log files made before nginx starts, as the operator's notes say.
  for log in access error; do
    [[ -e $dir/logs/$log.log ]] || install -m 0640 /dev/null "$dir/logs/$log.log"
  done
  # nginx started by root runs its workers as "nobody".
  chmod 755 "$dir"
  # The main file stands in for Debian's /etc/nginx/nginx.conf, which
  # includes the recipe in its http block; this one runs in DIR instead.
  cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/logs/main-error.log info;
events { worker_connections $connections; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  include $dir/tolvane.conf;
}
EOF
  "$nginx_exe" -t -p "$dir" -c "$dir/nginx.conf" >"$dir/nginx-t.log" 2>&1 ||
    die "nginx refused the configuration in $dir: $(cat "$dir/nginx-t.log")"
  "$nginx_exe" -p "$dir" -c "$dir/nginx.conf" >"$dir/nginx.out" 2>&1 &
  nginx_pid=$!
  started_pids+=("$nginx_pid")
  wait_for_port "$https" "nginx"
  wait_for_port "$http" "nginx"
}

# The recipe as the test runs it, unless the caller sets fixture_nginx=0 to
# start nginx itself from these two pieces.
if [[ ${fixture_nginx:-1} == 1 ]]; then
  nginx_recipe "$ngx" "$https_port" "$http_port" >"$ngx/tolvane.conf"
  start_nginx "$ngx" 2 "$https_port" "$http_port"
fi

# --- Clients --------------------------------------------------------------------

base=https://127.0.0.1:$https_port

# get ADDRESS PATH [curl options...]: one request from that source address;
# prints the body, then a last line with the status code.
get() {
  local address=$1 path=$2
  shift 2
  curl -s --cacert "$ngx/fullchain.pem" --interface "$address" --max-time 30 \
    -w '\n%{http_code}' "$@" "$base$path"
}
# get_many ADDRESS FORMAT PATH...: the requests one after the other on one
# connection as far as nginx keeps it; prints FORMAT (curl's -w) for each.
get_many() {
  local address=$1 format=$2 path
  shift 2
  local targets=()
  for path in "$@"; do targets+=(-o /dev/null "$base$path"); done
  curl -s --cacert "$ngx/fullchain.pem" --interface "$address" --max-time 30 \
    -w "$format" "${targets[@]}"
}
