#!/usr/bin/env bash
# Runs Qev on this machine: two homes and an orbital server, each in network
# namespaces of its own (the engines capture and answer console traffic, so
# they never run in the machine's own namespace; see tests/rig/homes.sh).
# alice (home A) and bob (home B) sign in and meet in an arena; a simulated
# console in each home keeps sending system-link broadcasts, which cross to
# the other home through the two engines. Home A's web UI is forwarded to
# http://127.0.0.1:34522/ on this machine. Ctrl-C (or SIGTERM) ends
# everything and removes what the demo made.
#
# Needs root. Installs what Qev needs and builds it first unless
# QEV_DEMO_NO_BUILD=1.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "demo.sh builds network namespaces: run it as root" >&2; exit 1; }
if [ "${QEV_DEMO_NO_BUILD:-0}" != 1 ]; then
  bash scripts/install-deps.sh
  # Only the programs: the tests and their packages are the test command's.
  bash scripts/build.sh -DQEV_BUILD_TESTS=OFF
fi
export QEV_BUILD_DIR=${QEV_BUILD_DIR:-$PWD/build}

arena="Arena/XBox 360/Halo 3"
id=$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n' | cut -c1-5)
work=$(mktemp -d /tmp/qevdemo.XXXXXX)
pids=()

cleanup() {
  trap - EXIT INT TERM
  echo
  echo "Stopping the demo..."
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  tests/rig/homes.sh down "$id" || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Making two homes and the orbital server (namespaces q*$id)..."
tests/rig/homes.sh up "$id" "$work"

# Each home's user signs in and enters the arena the way a user interface
# would, then leaves the engine to the web UI.
for home in "a alice" "b bob"; do
  read -r letter user <<<"$home"
  echo "Signing $user in at home ${letter^^} and entering $arena..."
  ip netns exec "qh$letter$id" python3 tests/rig/sim_ui.py "QEV_CLIENT_ATTACH" \
    "QEV_CLIENT_LOGIN;$user;$user" "wait:QEV_CLIENT_STATUS;Online;" \
    "QEV_CLIENT_VECTOR;$arena;;" "wait:QEV_CLIENT_VECTOR;" "QEV_CLIENT_CHATMODE;$arena;" "QEV_CLIENT_DETACH" >"$work/ui-$letter.log" 2>&1 ||
    { echo "signing $user in failed:"; cat "$work/ui-$letter.log"; exit 1; }
done

echo "Starting the consoles (an Xbox 360 in each home)..."
ip netns exec "qca$id" python3 tests/rig/sim_console.py con0 A &
pids+=($!)
ip netns exec "qcb$id" python3 tests/rig/sim_console.py con0 B &
pids+=($!)

echo "Forwarding home A's web UI to http://127.0.0.1:34522/ ..."
socat TCP-LISTEN:34522,bind=127.0.0.1,reuseaddr,fork \
  EXEC:"ip netns exec qha$id socat STDIO TCP\:127.0.0.1\:34522" >"$work/socat.log" 2>&1 &
pids+=($!)

cat <<EOF

Qev is running. Open http://127.0.0.1:34522/ to use home A's engine: alice
is signed in and in the arena "$arena" with bob, and both
consoles show up there. (Passwords: alice, bob.)
Each console reports every five seconds how many frames it sent and how many
crossed from the other home. Ctrl-C stops everything.

EOF
wait "${pids[0]}"
