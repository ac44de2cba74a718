#!/usr/bin/env bash
# Runs a command inside a private network namespace that has its own system
# D-Bus and avahi-daemon, so DNS-SD announcements made by the command can be
# browsed for real while no multicast packet ever leaves the namespace.
#
# Usage: avahi_netns.sh COMMAND [ARG...]
# Exit status: the command's; 77 (skipped) when not root or a tool is missing.
#
# Layout: a veth pair with both ends inside the namespace (10.213.0.1/24 on
# tw0, 10.213.0.2/24 on tw1) and a default route over tw0, so the "local
# address" lookup finds 10.213.0.1; the namespace has no link to the host.
# A private mount namespace holds a tmpfs over /run for dbus and avahi.
# Everything started is stopped by its pid and the namespace is deleted on
# every way out.
set -u

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the mDNS test needs root (network namespaces); CI runs as root"
  exit 77
fi
for tool in ip unshare dbus-daemon avahi-daemon avahi-browse; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: '$tool' is missing (scripts/setup installs iproute2, util-linux, dbus, avahi-daemon, avahi-utils)"
    exit 77
  fi
done

ns="tw-sync-$$"
work=$(mktemp -d)
cleanup_outer() {
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup_outer EXIT

if ! ip netns add "$ns"; then
  echo "SKIP: cannot create a network namespace here"
  exit 77
fi

# shellcheck disable=SC2016
inner='
set -u
work=$1; shift
dbus_pid=""; avahi_pid=""; cmd_pid=""
cleanup_inner() {
  [ -n "$cmd_pid" ] && kill "$cmd_pid" 2>/dev/null && wait "$cmd_pid" 2>/dev/null
  [ -n "$avahi_pid" ] && kill "$avahi_pid" 2>/dev/null && wait "$avahi_pid" 2>/dev/null
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null
  # dbus-daemon forked itself: wait until it is gone.
  for _ in $(seq 50); do [ -n "$dbus_pid" ] && kill -0 "$dbus_pid" 2>/dev/null || break; sleep 0.1; done
}
trap cleanup_inner EXIT
trap "exit 143" TERM INT

ip link set lo up
ip link add tw0 type veth peer name tw1
ip addr add 10.213.0.1/24 dev tw0
ip addr add 10.213.0.2/24 dev tw1
ip link set tw0 up multicast on
ip link set tw1 up multicast on
ip route add default via 10.213.0.2 dev tw0

mount -t tmpfs -o mode=755 tellwise-run /run
mkdir -p /run/dbus /run/avahi-daemon
dbus_pid=$(dbus-daemon --system --fork --nopidfile --print-pid) || { echo "cannot start dbus-daemon"; exit 1; }

printf "[server]\nallow-interfaces=tw0,tw1\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-hinfo=no\npublish-workstation=no\n[reflector]\nenable-reflector=no\n" > "$work/avahi.conf"
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-rlimits --no-chroot >"$work/avahi.log" 2>&1 &
avahi_pid=$!
for _ in $(seq 100); do
  grep -q "Server startup complete" "$work/avahi.log" && break
  kill -0 "$avahi_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "Server startup complete" "$work/avahi.log"; then
  echo "avahi-daemon did not start:"; cat "$work/avahi.log"; exit 1
fi

export TELLWISE_AVAHI_NETNS=1
# In the background, so that a TERM reaches the trap at once.
"$@" &
cmd_pid=$!
wait "$cmd_pid"
rc=$?
cmd_pid=""
exit $rc
'
# ip netns exec and unshare exec into the inner shell, so this pid is it.
ip netns exec "$ns" unshare --mount --propagation private bash -c "$inner" avahi-netns "$work" "$@" &
inner_pid=$!
trap 'kill -TERM "$inner_pid" 2>/dev/null; wait "$inner_pid"; exit 143' TERM INT
wait "$inner_pid"
exit $?
