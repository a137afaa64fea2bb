#!/usr/bin/env bash
# tests/deploy/debian_package_test.sh BUILD: the Debian packages of BUILD
# (cmake --build BUILD --target package) as an operator meets them, as root
# on a Debian machine: installed with apt-get, the service started as its
# unit starts it (its user, its working folder, --config
# /etc/tolvane/tolvane.ini) against the packaged demo hub, its page and API
# served, stopped cleanly, the package upgraded over itself with an edited
# settings file kept, removed, purged with nothing of it left, and lintian
# without errors. It changes the machine (a user, files under /etc, /usr,
# /var), so CI runs it, not ctest; a failure purges what it installed.
set -euo pipefail

build=$(cd "${1:?usage: debian_package_test.sh BUILD}" && pwd)
service_deb=$(ls "$build"/tolvane_*.deb)
demo_deb=$(ls "$build"/tolvane-demo-hub_*.deb)
ini=/etc/tolvane/tolvane.ini
unit=/lib/systemd/system/tolvane.service
work=$(mktemp -d)
service_pid=""
hub_pid=""

fail() {
  echo "debian package: $*" >&2
  for log in "$work"/*.log; do [[ -f "$log" ]] && sed "s|^|$(basename "$log"): |" "$log" >&2; done
  exit 1
}
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  [[ -z "$service_pid" ]] || kill "$service_pid" 2>/dev/null || true
  [[ -z "$hub_pid" ]] || kill "$hub_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if dpkg-query -W tolvane tolvane-demo-hub >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tolvane tolvane-demo-hub >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >"$work/apt.log" 2>&1 || fail "apt-get $* failed"; }

free_port() {
  local port
  # Below the ephemeral range, where outgoing connections may hold a port.
  for port in $(shuf -i 20000-32000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}

wait_for_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "nothing listens on port $1"
}

# The packages' own checks first: lintian's errors fail, its warnings show.
lintian --fail-on error "$service_deb" "$demo_deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$service_deb" "$demo_deb" >/dev/null 2>&1 || fail "lintian found errors"

apt_get install "$service_deb" "$demo_deb"
for path in /usr/bin/tolvane /usr/bin/tolvane-demo-hub "$ini" "$unit" /usr/share/tolvane/web/index.html \
  /usr/share/tolvane/web/index.html.gz /usr/share/doc/tolvane/examples/nginx/tolvane.conf \
  /usr/share/doc/tolvane/copyright /usr/share/man/man1/tolvane.1.gz; do
  [[ -e "$path" ]] || fail "$path is not installed"
done
getent passwd tolvane >/dev/null || fail "no system user tolvane"
[[ "$(stat -c %U /var/lib/tolvane)" == tolvane ]] || fail "/var/lib/tolvane is not the user's"
dpkg-query -W -f='${Conffiles}' tolvane | grep -q " $ini " || fail "$ini is no configuration file"
[[ -L /etc/systemd/system/multi-user.target.wants/tolvane.service ]] || fail "the unit is not enabled"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || fail "systemd-analyze verify $unit failed"
  # The examples' units too, pointed at the packaged executable.
  mkdir "$work/units"
  for example in /usr/share/doc/tolvane/examples/systemd/*.service; do
    sed 's|/usr/local/bin/tolvane|/usr/bin/tolvane|' "$example" >"$work/units/$(basename "$example")"
  done
  systemd-analyze verify "$work/units/tolvane.service" "$work/units/tolvane@1.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify of the examples' units failed"
fi
/usr/bin/tolvane --version | grep -qx "tolvane [0-9.]*" || fail "--version"
/usr/bin/tolvane --check --config "$ini" | grep -qx "Settings are good." || fail "--check of the packaged settings"
# A settings file the service's user may not read: said, exit code 1.
install -m 600 "$ini" "$work/private.ini"
chmod 755 "$work"
status=0
setpriv --reuid=tolvane --regid=tolvane --init-groups -- /usr/bin/tolvane --check --config "$work/private.ini" \
  >"$work/check.txt" 2>&1 || status=$?
if [[ "$status" != 1 ]] || ! grep -q "(Permission denied)" "$work/check.txt"; then
  fail "--check of an unreadable file"
fi

# The operator's edit: the ports of this run, and a line of their own.
web_port=$(free_port)
hub_port=$(free_port)
sed -i "s/^webport=.*/webport=$web_port/; s/^hubport=.*/hubport=$hub_port/" "$ini"
echo "# kept across upgrades" >>"$ini"

tolvane-demo-hub "$hub_port" >"$work/hub.log" 2>&1 &
hub_pid=$!
wait_for_port "$hub_port"

# As the unit starts it: its user and group, no new privileges, its working
# folder, the packaged settings.
setpriv --reuid=tolvane --regid=tolvane --init-groups --no-new-privs -- \
  sh -c 'cd /var/lib/tolvane && exec /usr/bin/tolvane --config /etc/tolvane/tolvane.ini' \
  >"$work/service.log" 2>&1 &
service_pid=$!
wait_for_port "$web_port"
[[ "$(ps -o user= -p "$service_pid")" == tolvane ]] || fail "the service does not run as tolvane"

curl -fsS "http://127.0.0.1:$web_port/" | grep -q "<title>Tolvane chat</title>" || fail "the page is not served"
curl -fsS -H "Accept-Encoding: gzip" -D "$work/head.txt" -o /dev/null "http://127.0.0.1:$web_port/app.js" ||
  fail "app.js is not served"
grep -qi "^Content-Encoding: gzip" "$work/head.txt" || fail "the compressed copy of app.js is not served"
[[ "$(curl -fsS "http://127.0.0.1:$web_port/packagetest/x/PackageTest")" == "0||" ]] ||
  fail "the API does not create a web user"
for _ in $(seq 1 50); do
  grep -q "PackageTest" "$work/hub.log" && break
  sleep 0.1
done
grep -q "PackageTest" "$work/hub.log" || fail "the web user did not reach the demo hub"

kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=""
[[ "$status" == 0 ]] || fail "the service stopped with exit code $status"
grep -q "Stopped." "$work/service.log" || fail "no clean stop"

# Upgraded over itself: the edited settings stay as the operator left them.
apt_get install --reinstall "$service_deb"
grep -qx "# kept across upgrades" "$ini" || fail "the upgrade lost the edited settings"
grep -qx "webport=$web_port" "$ini" || fail "the upgrade changed webport"

apt_get remove tolvane
[[ ! -e /usr/bin/tolvane ]] || fail "remove left /usr/bin/tolvane"
[[ -e "$ini" ]] || fail "remove took the settings, which only purge takes"

kill "$hub_pid" 2>/dev/null || true
wait "$hub_pid" 2>/dev/null || true
hub_pid=""
apt_get purge tolvane tolvane-demo-hub
for path in /etc/tolvane /var/lib/tolvane /usr/share/tolvane /usr/share/doc/tolvane /usr/share/doc/tolvane-demo-hub \
  "$unit" /usr/bin/tolvane-demo-hub /etc/systemd/system/multi-user.target.wants/tolvane.service; do
  [[ ! -e "$path" && ! -L "$path" ]] || fail "purge left $path"
done
if [[ -n "$(find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
  -name '*tolvane*' 2>/dev/null)" ]]; then
  fail "purge left the unit's state"
fi
! getent passwd tolvane >/dev/null || fail "purge left the user tolvane"
! getent group tolvane >/dev/null || fail "purge left the group tolvane"
echo "debian package: installed, served, stopped, upgraded, removed and purged"
