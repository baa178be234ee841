#!/bin/bash
# The keeper beside a real NetworkManager (1.42) across a device reboot: NetworkManager
# drops every IPv4 address 6 s after the carrier goes and puts its profile's back when it
# returns. An address of ours that it finds while it has the device deactivated (or
# before its own) makes it adopt the device as "connected (externally)" and never
# re-activate the profile: the PC then loses its address and route. Passes when, after
# the carrier is back, NetworkManager has its profile active with its address and route,
# and the keeper has put ours back. Needs root, NetworkManager and dbus-daemon; skips
# (77) without them. Everything lives in two namespaces of its own.
#   netaddr-networkmanager.sh HELPER
set -u
helper=$1
[ "$(id -u)" = 0 ] && command -v dbus-daemon >/dev/null && [ -x /usr/sbin/NetworkManager ] || {
  echo "skipped: needs root, dbus-daemon and NetworkManager"; exit 77; }
pc=zna-nm-pc-$$ dev=zna-nm-dev-$$
dir=$(mktemp -d /tmp/zembrik-nm.XXXXXX)
nm_pid="" keeper_pid=""
kill_checked() {  # PID NAME: only a live process of that name
  [ -n "$1" ] && [ "$1" -gt 1 ] && [ "$(cat /proc/$1/comm 2>/dev/null)" = "$2" ] && kill "$1"
}
cleanup() {
  [ -n "$keeper_pid" ] && { exec {keeper_in}>&- ; timeout 5 tail --pid="$keeper_pid" -f /dev/null; }
  kill_checked "$(cat "$dir/dbus.pid" 2>/dev/null)" dbus-daemon
  kill_checked "$nm_pid" NetworkManager
  sleep 0.3
  ip netns del "$pc" 2>/dev/null; ip netns del "$dev" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- NetworkManager's log"; tail -20 "$dir/nm.log"; exit 1; }

ip netns add "$pc" && ip netns add "$dev" || exit 1
ip -n "$pc" link add lan0 type veth peer name lan0p netns "$dev" || exit 1
ip -n "$dev" link set lo up; ip -n "$dev" link set lan0p up; ip -n "$pc" link set lo up

# NetworkManager with a bus of its own, private /run, /etc/NetworkManager and state, one
# static profile for lan0 and every other device unmanaged.
cat > "$dir/inner.sh" <<'INNER'
#!/bin/bash
set -e
dir=$1
mount -t tmpfs none /run
mkdir -p /run/dbus /run/NetworkManager
mount --bind /sys /sys; mount -o remount,bind,ro /sys /sys
mount -t tmpfs none /etc/NetworkManager
mount -t tmpfs none /var/lib/NetworkManager
: > "$dir/resolv.conf"; mount --bind "$dir/resolv.conf" /etc/resolv.conf
mkdir -p /etc/NetworkManager/system-connections
printf '[main]\nplugins=keyfile\ndns=none\nrc-manager=unmanaged\nhostname-mode=none\n[keyfile]\nunmanaged-devices=except:interface-name:lan0\n' \
  > /etc/NetworkManager/NetworkManager.conf
printf '[connection]\nid=lan\ntype=ethernet\ninterface-name=lan0\nautoconnect=true\n[ipv4]\nmethod=manual\naddress1=192.168.1.100/24,192.168.1.1\n[ipv6]\nmethod=disabled\n' \
  > /etc/NetworkManager/system-connections/lan.nmconnection
chmod 600 /etc/NetworkManager/system-connections/lan.nmconnection
cat > "$dir/bus.conf" <<'BUS'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
BUS
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile > "$dir/dbus.log" 2>&1 &
echo $! > "$dir/dbus.pid"
for i in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
exec /usr/sbin/NetworkManager --no-daemon --debug --log-level=INFO > "$dir/nm.log" 2>&1
INNER
chmod +x "$dir/inner.sh"
ip netns exec "$pc" unshare --mount --uts --propagation private "$dir/inner.sh" "$dir" &
nm_pid=$!
nmcli_state() {  # STATE and CONNECTION of lan0, as nmcli shows them
  nsenter -t "$nm_pid" -m -n nmcli -g GENERAL.STATE,GENERAL.CONNECTION device show lan0 2>/dev/null | tr '\n' ' '
}
wait_for() {  # SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
has_address() { ip -n "$pc" -4 -o addr show dev lan0 | grep -q "inet $1/24"; }
connected_lan() { nmcli_state | grep -qx "100 (connected) lan "; }

wait_for 30 connected_lan || fail "NetworkManager did not activate its profile: $(nmcli_state)"
index=$(ip -n "$pc" -o link show lan0 | cut -d: -f1)
coproc keeper { exec ip netns exec "$pc" "$helper" keep "$index"; }
keeper_pid=$keeper_PID
exec {keeper_in}>&"${keeper[1]}"
read -r -t 10 line <&"${keeper[0]}"
[ "$line" = added ] || fail "the keeper said '$line'"

# The device reboots: 8 s without carrier (NetworkManager drops everything after 6 s).
ip -n "$dev" link set lan0p down
wait_for 12 bash -c "! ip -n $pc -4 -o addr show dev lan0 | grep -q inet" ||
  fail "NetworkManager did not drop the addresses"
has_address 192.168.253.10 && fail "ours was put back without carrier"
ip -n "$dev" link set lan0p up
read -r -t 10 line <&"${keeper[0]}"
[ "$line" = restored ] || fail "the keeper said '$line' after the carrier returned"
wait_for 10 connected_lan || fail "NetworkManager did not re-activate its profile: $(nmcli_state)"
has_address 192.168.1.100 || fail "NetworkManager's address is gone"
ip -n "$pc" route | grep -q "^default via 192.168.1.1 dev lan0" || fail "NetworkManager's route is gone"
has_address 192.168.253.10 || fail "ours is not there"
echo remove >&"$keeper_in"
read -r -t 10 line <&"${keeper[0]}"
[ "$line" = removed ] || fail "the keeper said '$line' to remove"
echo "1 passed, 0 failed: NetworkManager $(/usr/sbin/NetworkManager --version) re-activated its profile; ours restored"
