#!/usr/bin/env bash
# Runs Qev on this machine: qevOrbital with its configuration web service and
# a headless qevEngine, inside network namespaces of their own (the engine
# captures and answers console traffic, so it never runs in the machine's own
# namespace). A simulated console sits on the engine's LAN. The engine's web
# UI is forwarded to http://127.0.0.1:34522/ on this machine. Ctrl-C ends
# everything and removes what the demo made.
#
# Needs root (namespaces) and a build in ./build (scripts/run.sh does both).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEV_BUILD_DIR:-build}
[ "$(id -u)" -eq 0 ] || { echo "demo.sh builds network namespaces: run it as root" >&2; exit 1; }

id=$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n')
home="qevdemo-$id"      # the home: qevOrbital and the engine
console="qevcon-$id"    # the console at the far end of the LAN cable
work=$(mktemp -d /tmp/qevdemo.XXXXXX)
pids=()

cleanup() {
  trap - EXIT INT TERM
  echo
  echo "Stopping the demo..."
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 1
  for ns in "$home" "$console"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Making the namespaces $home and $console..."
ip netns add "$home"
ip netns add "$console"
ip -n "$home" link set lo up
ip -n "$console" link set lo up
ip link add "lan$id" netns "$home" type veth peer name "con$id" netns "$console"
ip -n "$console" link set "con$id" address 00:1f:32:0a:0b:0c   # a Nintendo Wii
ip -n "$home" link set "lan$id" up
ip -n "$console" link set "con$id" up

echo "Starting qevOrbital with the accounts alice and bob (passwords: alice, bob)..."
mkdir -p "$work/orbital"
for user in alice bob; do
  echo "$user" | "$build/services/orbital/qevOrbital" --data "$work/orbital" user add "$user" >/dev/null
done
ip netns exec "$home" "$build/services/orbital/qevOrbital" --data "$work/orbital" \
  --name "Qev Demo" --public-address 127.0.0.1 \
  --web-root services/web --webui "$build/webui/webui.zip" >"$work/orbital.log" 2>&1 &
pids+=($!)
sleep 1

echo "Starting qevEngine..."
mkdir -p "$work/engine/config" "$work/engine/run"
ip netns exec "$home" env XDG_CONFIG_HOME="$work/engine/config" XDG_RUNTIME_DIR="$work/engine/run" \
  TEMP="$work/engine" DISPLAY= WAYLAND_DISPLAY= \
  "$build/engine/qevEngine" --headless --confighost 127.0.0.1:8080 --log >"$work/engine.log" 2>&1 &
pids+=($!)

echo "Forwarding the engine's web UI to http://127.0.0.1:34522/ ..."
socat TCP-LISTEN:34522,bind=127.0.0.1,reuseaddr,fork \
  EXEC:"ip netns exec $home socat STDIO TCP\:127.0.0.1\:34522" >"$work/socat.log" 2>&1 &
pids+=($!)

# The console keeps announcing itself with system-link broadcasts.
ip netns exec "$console" python3 - "con$id" >"$work/console.log" 2>&1 <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
src = bytes.fromhex("001f320a0b0c")
while True:
    payload = b"system link hello " + time.strftime("%H:%M:%S").encode()
    # Ethernet broadcast, IPv4 UDP 3074 -> 3074 (no checksum)
    udp = (3074).to_bytes(2, "big") * 2 + (8 + len(payload)).to_bytes(2, "big") + b"\0\0" + payload
    ip = bytes([0x45, 0, 0, 0]) + bytes(4) + bytes([64, 17, 0, 0]) + bytes([0, 0, 0, 0]) + bytes([255] * 4)
    ip = ip[:2] + (20 + len(udp)).to_bytes(2, "big") + ip[4:]
    s.send(b"\xff" * 6 + src + b"\x08\x00" + ip + udp)
    time.sleep(1)
PY
pids+=($!)

echo
echo "Qev is running. Open http://127.0.0.1:34522/ and sign in as alice (password alice)."
echo "Engine notices and server log follow; Ctrl-C stops everything."
echo
tail -n +1 -F "$work/engine.log" "$work/orbital.log" 2>/dev/null &
pids+=($!)
wait "${pids[1]}" || true
