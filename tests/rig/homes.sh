#!/usr/bin/env bash
# Two homes and a server in network namespaces, the way players meet over the
# internet, for the end-to-end tests, the demo and the relay benchmark.
#
#   qsrvID  qevOrbital and its configuration web service     10.77.0.1
#   qbrID   the "internet": a bridge joining homes and server
#   qhaID   home A: qevEngine, wan0 10.77.0.11, lan0 to console A
#   qhbID   home B: qevEngine, wan0 10.77.0.12, lan0 to console B
#   qcaID   console A: con0, MAC $QEV_RIG_MAC_A (an Xbox 360 by default)
#   qcbID   console B: con0, MAC $QEV_RIG_MAC_B
#
# Every interface lives inside these namespaces; nothing touches the
# machine's own namespace. Accounts alice and bob (password = name) exist on
# the server; alice's engine is home A, bob's home B.
#
# Usage (root):
#   homes.sh up ID WORK         make everything and start server and engines
#   homes.sh down ID            end every program inside and delete it all
#   homes.sh orbital stop|start ID WORK
#   homes.sh engine stop|start ID WORK a|b
#
# ID: up to 6 letters or digits. WORK: a folder for data folders and logs
# (orbital.log, engine-a.log, engine-b.log, the engines' logs in WORK/a and
# WORK/b). QEV_BUILD_DIR picks the build (default ./build of the source
# tree); QEV_RIG_ENGINES=0 leaves the engines unstarted; QEV_RIG_LOG=0 starts
# them without --log (logging writes every frame, so timings need it off).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${QEV_BUILD_DIR:-$source_dir/build}
[[ $build = /* ]] || build="$source_dir/$build"
orbital_exe="$build/services/orbital/qevOrbital"
engine_exe="$build/engine/qevEngine"
mac_a=${QEV_RIG_MAC_A:-00:12:5a:0a:00:01}
mac_b=${QEV_RIG_MAC_B:-00:12:5a:0b:00:02}
server_ip=10.77.0.1

die() { echo "homes.sh: $*" >&2; exit 1; }

names() {
  srv="qsrv$1" br="qbr$1" ha="qha$1" hb="qhb$1" ca="qca$1" cb="qcb$1"
}

# Waits until a program inside namespace $1 listens on $2 ("-lun"/"-ltn")
# port $3, or fails after ten seconds.
wait_listen() {
  local ns=$1 kind=$2 port=$3
  for _ in $(seq 100); do
    ip netns exec "$ns" ss -H "$kind" "sport = :$port" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}

start_orbital() {
  local id=$1 work=$2
  names "$id"
  setsid ip netns exec "$srv" "$orbital_exe" --data "$work/orbital" --name "Qev Rig" \
    --public-address "$server_ip" --web-root "$source_dir/services/web" \
    --webui "$build/webui/webui.zip" --log >>"$work/orbital.log" 2>&1 </dev/null &
  echo $! >"$work/orbital.pid"
  wait_listen "$srv" -ltn 34525 && wait_listen "$srv" -ltn 8080 || die "qevOrbital did not start (see $work/orbital.log)"
}

# Ends the program whose pid is in file $1: SIGTERM, then SIGKILL after five
# seconds.
stop_pidfile() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || { rm -f "$1"; return 0; }
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$1"; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$1"
}

stop_orbital() { stop_pidfile "$2/orbital.pid"; }

start_engine() {
  local id=$1 work=$2 home=$3 ns
  names "$id"
  ns=$([ "$home" = a ] && echo "$ha" || echo "$hb")
  local dir="$work/$home" log_option=--log
  [ "${QEV_RIG_LOG:-1}" != 0 ] || log_option=
  mkdir -p "$dir/config/Selvo Qev" "$dir/run" "$dir/tmp"
  chmod 700 "$dir/run"
  # The engine captures only on its LAN and outlives a detaching interface.
  [ -f "$dir/config/Selvo Qev/qevUserConfig.txt" ] ||
    printf '[QevUserConfig]\nqevLaunchUI=0\nqevUIClose=0\nqevAdapter=lan0\n' >"$dir/config/Selvo Qev/qevUserConfig.txt"
  # The engine itself must be the background job, so that $! (and with it
  # "engine stop") names the engine and not a subshell around it.
  (cd "$dir" || exit 1
    setsid ip netns exec "$ns" env XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
      TEMP="$dir/tmp" DISPLAY= WAYLAND_DISPLAY= \
      "$engine_exe" --headless --confighost "$server_ip:8080" $log_option >>"$work/engine-$home.log" 2>&1 </dev/null &
    echo $! >"$work/engine-$home.pid")
  wait_listen "$ns" -lun 34522 || die "engine $home did not start (see $work/engine-$home.log)"
}

stop_engine() { stop_pidfile "$2/engine-$3.pid"; }

up() {
  local id=$1 work=$2
  [[ $id =~ ^[a-z0-9]{1,6}$ ]] || die "ID must be 1 to 6 lower-case letters or digits"
  [ -x "$orbital_exe" ] && [ -x "$engine_exe" ] || die "no build in $build"
  names "$id"
  mkdir -p "$work"
  trap 'down "$id"' ERR
  for ns in "$srv" "$br" "$ha" "$hb" "$ca" "$cb"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done

  ip -n "$br" link add br0 type bridge
  ip -n "$br" link set br0 up
  local peer
  for pair in "$srv:srv0:bs:$server_ip" "$ha:wan0:ba:10.77.0.11" "$hb:wan0:bb:10.77.0.12"; do
    IFS=: read -r ns dev peer addr <<<"$pair"
    ip -n "$ns" link add "$dev" type veth peer name "$peer" netns "$br"
    ip -n "$br" link set "$peer" master br0 up
    ip -n "$ns" addr add "$addr/24" dev "$dev"
    ip -n "$ns" link set "$dev" up
  done

  ip -n "$ha" link add lan0 type veth peer name con0 netns "$ca"
  ip -n "$hb" link add lan0 type veth peer name con0 netns "$cb"
  ip -n "$ca" link set con0 address "$mac_a"
  ip -n "$cb" link set con0 address "$mac_b"
  for ns in "$ha" "$hb"; do ip -n "$ns" link set lan0 up; done
  for ns in "$ca" "$cb"; do ip -n "$ns" link set con0 up; done

  mkdir -p "$work/orbital"
  for user in alice bob; do
    echo "$user" | "$orbital_exe" --data "$work/orbital" user add "$user" >/dev/null
  done
  start_orbital "$id" "$work"
  if [ "${QEV_RIG_ENGINES:-1}" != 0 ]; then
    start_engine "$id" "$work" a
    start_engine "$id" "$work" b
  fi
  trap - ERR
}

down() {
  names "$1"
  for ns in "$ha" "$hb" "$srv" "$ca" "$cb" "$br"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  done
  # The engines say goodbye on their way out (about half a second); only
  # what is still there after three seconds is killed.
  local left
  for _ in $(seq 30); do
    left=$(for ns in "$ha" "$hb" "$srv" "$ca" "$cb" "$br"; do ip netns pids "$ns" 2>/dev/null; done)
    [ -z "$left" ] && break
    sleep 0.1
  done
  for ns in "$ha" "$hb" "$srv" "$ca" "$cb" "$br"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}

[ "$(id -u)" -eq 0 ] || die "needs root for network namespaces"
case "${1:-}" in
  up) [ $# -eq 3 ] || die "usage: homes.sh up ID WORK"; up "$2" "$3" ;;
  down) [ $# -eq 2 ] || die "usage: homes.sh down ID"; down "$2" ;;
  orbital)
    [ $# -eq 4 ] || die "usage: homes.sh orbital stop|start ID WORK"
    case "$2" in stop) stop_orbital "$3" "$4" ;; start) start_orbital "$3" "$4" ;; *) die "stop or start" ;; esac ;;
  engine)
    [ $# -eq 5 ] || die "usage: homes.sh engine stop|start ID WORK a|b"
    case "$2" in stop) stop_engine "$3" "$4" "$5" ;; start) start_engine "$3" "$4" "$5" ;; *) die "stop or start" ;; esac ;;
  *) die "usage: homes.sh up|down|orbital|engine ..." ;;
esac
