#!/usr/bin/env bash
# Console A to console B over several paths in one run, side by side, and
# an arena's fan-out:
#
#   kernel  console A and console B joined by a Linux bridge, nothing else:
#           the most this rig can carry;
#   relay   the two-homes rig (tests/rig/homes.sh): qevEngine in each home
#           capturing its LAN, alice and bob signed in to qevOrbital and in
#           the same arena, frames relayed engine to engine over UDP,
#           sealed (both engines have a key, as every engine makes one);
#   relay-plain  the same in a rig of its own whose engines have no key
#           (QEV_RIG_KEYS=0 of homes.sh), as older engines: in the clear;
#   n2n     the same homes with the engines stopped: an n2n supernode in the
#           server namespace, an edge per home whose TAP device is bridged to
#           the home's LAN;
#   server  a second two-homes rig with a symmetric NAT router in front of
#           each home: no direct path, the engines' datagrams go through
#           qevOrbital's relay. Its per-user caps (5,000 datagrams/s and
#           8 Mbit/s by default) are raised far out of the way: the run
#           measures the relay, not the policy. Sealed, as relay is;
#   server-plain  the same with engines that have no key, in the clear;
#   fanout  an arena: a rig of QEV_BENCH_HOMES homes (QEV_RIG_HOMES of
#           homes.sh), every user in the same arena, every console
#           broadcasting 60-byte frames at 1,000 frames/s for a step; per
#           home the frames the other consoles sent, those its console got,
#           the loss, and its engine's CPU as a fraction of one core
#           (QEV_BENCH_SIZES, _RATES and _DST apply to the other paths).
#
# relay_bench (bench/relay_bench.cpp) sends Xbox 360 system-link frames from
# console A at rising rates and reports what console B receives: frames per
# second delivered, loss, one-way latency p50/p99, and the CPU time the
# programs carrying the path used per frame, from their own CPU clocks: on
# A's side (capture and send) per frame console A sent, on B's side (receive
# and inject) per frame console B got; the engines for relay and server,
# n2n's edges for n2n. The table at the end (bench/relay_report.py) puts
# the paths beside each other with the ratios relay/kernel and relay/n2n of
# the frames delivered per second, and what the server's hop adds to the
# direct relay's median latency; then sealed against plain, for relay and
# server: the ratio of frames delivered per second and what sealing adds to
# each side's CPU per frame; the fan-out's table follows. Each sealed run
# checks that both UIs heard the link was sealed
# ("QEV_CLIENT_LINK_SEAL;user;1;"), each plain run that neither did. It writes
# results.csv (a row per path, destination, size and offered rate, 0 for
# "max"; the fan-out's a row per home) and relay_bench.png (delivered frames/s
# and p99 against the offered rate, a pair of panels per destination and
# size, a line per path; gnuplot) and prints their paths at the end.
# Figures only: the script fails when the rig cannot be built, never
# because of a figure.
#
# Usage (root): bench/relay_bench.sh
# Environment:
#   QEV_BUILD_DIR     build with qevEngine, qevOrbital, webui.zip and relay_bench
#                     (default ./build of the source tree)
#   QEV_BENCH_SECONDS sending time per step (3)
#   QEV_BENCH_SIZES   frame sizes (60,1500)
#   QEV_BENCH_RATES   offered frames per second, 0 = unlimited
#                     (1000,5000,10000,20000,50000,0)
#   QEV_BENCH_DST     destinations to run: "broadcast", "directed" or both
#                     (default "broadcast directed")
#   QEV_BENCH_PATHS   paths to run (default "kernel relay relay-plain n2n server
#                     server-plain fanout")
#   QEV_BENCH_HOMES   homes in the fan-out's arena, 2 to 8 (8)
#   QEV_BENCH_OUT     folder for results.csv and relay_bench.png (the current one)
#   QEV_BENCH_KEEP=1  keep the work folder (logs, raw results) afterwards
#
# Every interface lives in namespaces this script makes (names end in a
# random suffix); all of them, and every program started in them, go on any
# exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${QEV_BUILD_DIR:-$source_dir/build}
[[ $build = /* ]] || build="$source_dir/$build"
export QEV_BUILD_DIR=$build
homes="$source_dir/tests/rig/homes.sh"
bench_exe="$build/bench/relay_bench"
seconds=${QEV_BENCH_SECONDS:-3}
sizes=${QEV_BENCH_SIZES:-60,1500}
rates=${QEV_BENCH_RATES:-1000,5000,10000,20000,50000,0}
dsts=${QEV_BENCH_DST:-broadcast directed}
paths=${QEV_BENCH_PATHS:-kernel relay relay-plain n2n server server-plain fanout}
fanout_homes=${QEV_BENCH_HOMES:-8}
out=${QEV_BENCH_OUT:-.}
letters=(a b c d e f g h)
users=(alice bob carol dave erin frank grace heidi)
arena="Arena/XBox 360/Halo 3"
mac_a=00:12:5a:0a:00:01
mac_b=00:12:5a:0b:00:02
n2n_port=7654

die() { echo "relay_bench.sh: $*" >&2; exit 1; }
note() { echo "relay_bench.sh: $*" >&2; }

[ "$(id -u)" -eq 0 ] || die "needs root for network namespaces"
[ -x "$bench_exe" ] || die "no relay_bench in $build/bench (build with -DQEV_BUILD_BENCH=ON)"
[ -x "$build/engine/qevEngine" ] && [ -x "$build/services/orbital/qevOrbital" ] ||
  die "no qevEngine or qevOrbital in $build"
[ -f "$build/webui/webui.zip" ] || die "no webui.zip in $build/webui"
[[ $fanout_homes =~ ^[2-8]$ ]] || die "QEV_BENCH_HOMES is 2 to 8"
command -v gnuplot >/dev/null || die "gnuplot is not installed (scripts/install-deps.sh --tests)"
mkdir -p "$out" && out=$(cd "$out" && pwd) || die "cannot write to $out"
for p in $paths; do
  [ "$p" != n2n ] || { command -v supernode >/dev/null && [ -x /usr/sbin/edge ]; } ||
    die "n2n is not installed (scripts/install-deps.sh)"
done

id=rb$(od -An -N2 -tx2 /dev/urandom | tr -d ' \n')
sid=rs${id#rb}  # the rig with routers, for the server path
fid=rf${id#rb}  # the arena's rig, for the fan-out test
plid=rp${id#rb}  # the rig whose engines have no key, for relay-plain
plsid=rq${id#rb} # the same with routers, for server-plain
work=$(mktemp -d /tmp/relay_bench.XXXXXX)
kca="qka$id" kcb="qkb$id" kbr="qkx$id"
status=1

del_netns() {
  local ns
  for ns in "$@"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  done
  sleep 0.2
  for ns in "$@"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}

cleanup() {
  trap - EXIT INT TERM
  "$homes" down "$id" >/dev/null 2>&1 || true
  "$homes" down "$sid" >/dev/null 2>&1 || true
  "$homes" down "$fid" >/dev/null 2>&1 || true
  "$homes" down "$plid" >/dev/null 2>&1 || true
  "$homes" down "$plsid" >/dev/null 2>&1 || true
  del_netns "$kca" "$kcb" "$kbr"
  if [ "${QEV_BENCH_KEEP:-0}" = 1 ] || [ "$status" != 0 ]; then
    note "logs and raw results kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs relay_bench from console namespace $2 to $3 for every destination,
# appending its lines to $work/results.tsv under label $1; $4 lists the
# namespaces whose UDP sockets carry the path, $5 the pids of the programs
# carrying it on A's side and on B's ("PID,PID"), whose CPU time is taken.
measure() {
  local label=$1 from=$2 to=$3 count=${4:-} pids=${5:-} dst rc
  for dst in $dsts; do
    note "$label, $dst frames"
    rc=0
    "$bench_exe" --tx-ns "$from" --rx-ns "$to" --dst "$dst" --label "$label" \
      --sizes "$sizes" --rates "$rates" --seconds "$seconds" ${count:+--count-ns "$count"} \
      ${pids:+--cpu-pids "$pids"} \
      2>>"$work/relay_bench.log" |
      grep -v '^#' | sed "s/^/$dst\t/" >>"$work/results.tsv" || rc=$?
    # A path that never carries a frame is a result too; its row stays empty.
    [ "$rc" = 0 ] || note "$label ($dst): no frame crossed, see $work/relay_bench.log"
    [ "$rc" != 0 ] || note "$(grep -F "relay_bench: $label: frames crossed both ways" "$work/relay_bench.log" | tail -1 |
      sed 's/^relay_bench: //')"
  done
}

# The kernel alone: two console namespaces and a bridge namespace between.
run_kernel() {
  local ns
  for ns in "$kca" "$kcb" "$kbr"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done
  ip -n "$kbr" link add br0 type bridge
  ip -n "$kbr" link set br0 up
  ip -n "$kca" link add con0 address "$mac_a" type veth peer name pa netns "$kbr"
  ip -n "$kcb" link add con0 address "$mac_b" type veth peer name pb netns "$kbr"
  ip -n "$kbr" link set pa master br0 up
  ip -n "$kbr" link set pb master br0 up
  ip -n "$kca" link set con0 up
  ip -n "$kcb" link set con0 up
  measure kernel "$kca" "$kcb"
  del_netns "$kca" "$kcb" "$kbr"
}

# A user interface of one engine over the UI protocol, from inside home $1
# of rig $3: attach, sign $2 in, enter the arena, wait for what $4... name
# (e.g. "wait:QEV_CLIENT_JOINS_VECTOR;bob;"), detach.
sign_in() {
  local home=$1 user=$2 rig=$3
  shift 3
  ip netns exec "qh$home$rig" python3 "$source_dir/tests/rig/sim_ui.py" "QEV_CLIENT_ATTACH" \
    "wait:QEV_CLIENT_ATTACH;" "QEV_CLIENT_LOGIN;$user;$user" "wait:QEV_CLIENT_USER_DATA;" \
    "QEV_CLIENT_VECTOR;$arena;;" "wait:QEV_CLIENT_VECTOR;$arena;" \
    "$@" "QEV_CLIENT_DETACH" >"$work/ui-$home$rig.log" 2>&1
}

homes_up=0
bring_homes_up() {
  [ "$homes_up" = 1 ] && return 0
  # Logging off: with --log the engines write every frame they move.
  QEV_RIG_LOG=0 "$homes" up "$id" "$work/homes" || die "the homes rig did not come up"
  homes_up=1
}

# Whether engine $1 of the rig whose work folder is $2 (default the first) runs.
engine_alive() { kill -0 "$(cat "${2:-$work/homes}/engine-$1.pid" 2>/dev/null)" 2>/dev/null; }

# "PID,PID" of the engines of homes a and b in the rig whose work folder is $1.
engine_pids() { echo "$(cat "$1/engine-a.pid"),$(cat "$1/engine-b.pid")"; }

# Whether the link between alice and bob of rig $2 is what path $1 should
# be: sealed when both UIs heard "QEV_CLIENT_LINK_SEAL;<other>;1;" (the key
# comes with the other's endpoint, so before the arrival sign_in waits
# for), in the clear when neither did (an engine without a key never says
# it). Dies otherwise: the figures would be for the wrong path.
check_seal() {
  local label=$1 rig=$2 want=1 h other heard
  [[ $label != *-plain ]] || want=0
  for h in a b; do
    other=$([ "$h" = a ] && echo bob || echo alice)
    heard=0
    grep -qF "< QEV_CLIENT_LINK_SEAL;$other;1;" "$work/ui-$h$rig.log" && heard=1
    [ "$heard" = "$want" ] || die "$label: the link to $other is $([ "$heard" = 1 ] && echo sealed || echo "not sealed")" \
      "in home $h (see $work/ui-$h$rig.log)"
  done
}

# Path $1: the engines of rig $2 (work folder $3) relay engine to engine;
# relay-plain makes a rig of its own whose engines have no key.
run_relay() {
  local label=$1 rig=$2 rig_work=$3 a=0 b=0
  if [ "$label" = relay ]; then
    bring_homes_up
  else
    QEV_RIG_LOG=0 QEV_RIG_KEYS=0 "$homes" up "$rig" "$rig_work" || die "the homes rig without keys did not come up"
  fi
  sign_in a alice "$rig" "wait:QEV_CLIENT_JOINS_VECTOR;bob;" & a=$!
  sign_in b bob "$rig" "wait:QEV_CLIENT_JOINS_VECTOR;alice;" & b=$!
  wait "$a" && wait "$b" || die "alice and bob did not meet in the arena (see $work/ui-a$rig.log, $work/ui-b$rig.log)"
  check_seal "$label" "$rig"
  measure "$label" "qca$rig" "qcb$rig" "qha$rig,qhb$rig" "$(engine_pids "$rig_work")"
  for h in a b; do
    engine_alive "$h" "$rig_work" || note "engine $h ended during the $label run (see $rig_work/engine-$h.log)"
  done
  [ "$label" = relay ] || "$homes" down "$rig"
}

run_n2n() {
  bring_homes_up
  local h ns addr edges=
  for h in a b; do "$homes" engine stop "$id" "$work/homes" "$h"; done
  setsid ip netns exec "qsrv$id" supernode -l "$n2n_port" >"$work/supernode.log" 2>&1 </dev/null &
  for h in a b; do
    ns="qh$h$id"
    addr=$([ "$h" = a ] && echo 10.99.0.11 || echo 10.99.0.12)
    # -r: forward frames for the consoles' MACs, not only the TAP's own;
    # -M 1500: full-size console frames fit the TAP.
    setsid ip netns exec "$ns" /usr/sbin/edge -d n2n0 -a "$addr" -c qevbench -k "bench$id" \
      -l "10.77.0.1:$n2n_port" -M 1500 -r >"$work/edge-$h.log" 2>&1 </dev/null &
    # setsid and ip exec into edge, which stays in the foreground: $! is edge.
    edges+=${edges:+,}$!
  done
  for h in a b; do
    ns="qh$h$id"
    for _ in $(seq 50); do ip -n "$ns" link show n2n0 >/dev/null 2>&1 && break; sleep 0.1; done
    ip -n "$ns" link show n2n0 >/dev/null 2>&1 || die "n2n edge $h made no TAP device (see $work/edge-$h.log)"
    ip -n "$ns" link add lanbr type bridge
    ip -n "$ns" link set lan0 master lanbr
    ip -n "$ns" link set n2n0 master lanbr
    ip -n "$ns" link set lanbr up
  done
  measure n2n "qca$id" "qcb$id" "qha$id,qhb$id,qsrv$id" "$edges"
}

# Both homes behind symmetric NAT: the engines find no direct answer within
# their grace time and go through the server, which each UI hears before
# the measuring starts. Path $1 in rig $2 (work folder $3); server-plain's
# engines have no key.
run_server() {
  local label=$1 rig=$2 rig_work=$3 a=0 b=0 keys=1
  [ "$label" = server ] || keys=0
  QEV_RIG_LOG=0 QEV_RIG_KEYS=$keys QEV_RIG_NAT_A=symmetric QEV_RIG_NAT_B=symmetric \
    QEV_RIG_ORBITAL_ARGS="--relay-datagrams 10000000 --relay-bits 4000000000" \
    "$homes" up "$rig" "$rig_work" ||
    die "the homes rig with routers did not come up"
  sign_in a alice "$rig" "wait:QEV_CLIENT_JOINS_VECTOR;bob;" "wait:QEV_CLIENT_LINK_PATH;bob;1;" & a=$!
  sign_in b bob "$rig" "wait:QEV_CLIENT_JOINS_VECTOR;alice;" "wait:QEV_CLIENT_LINK_PATH;alice;1;" & b=$!
  wait "$a" && wait "$b" ||
    die "alice and bob did not meet through the server (see $work/ui-a$rig.log, $work/ui-b$rig.log)"
  check_seal "$label" "$rig"
  measure "$label" "qca$rig" "qcb$rig" "qha$rig,qhb$rig,qsrv$rig" "$(engine_pids "$rig_work")"
  "$homes" down "$rig"
}

# The arena: QEV_BENCH_HOMES homes of a rig of their own, every user in the
# same arena, every console broadcasting 60-byte frames at 1,000 frames/s.
run_fanout() {
  local rig_work="$work/fanout-homes" i j h ui=() waits=() consoles= pids=
  QEV_RIG_LOG=0 QEV_RIG_HOMES=$fanout_homes "$homes" up "$fid" "$rig_work" ||
    die "the fan-out rig of $fanout_homes homes did not come up"
  # The order others join in is theirs: each UI waits for as many joins as
  # there are others, and its log must then name every one.
  for ((j = 1; j < fanout_homes; j++)); do waits+=("wait:QEV_CLIENT_JOINS_VECTOR;"); done
  for ((i = 0; i < fanout_homes; i++)); do
    sign_in "${letters[i]}" "${users[i]}" "$fid" "${waits[@]}" & ui+=($!)
  done
  for i in "${!ui[@]}"; do
    wait "${ui[i]}" || die "${users[i]} did not see the others enter the arena (see $work/ui-${letters[i]}$fid.log)"
  done
  for ((i = 0; i < fanout_homes; i++)); do
    for ((j = 0; j < fanout_homes; j++)); do
      [ "$i" = "$j" ] || grep -qF "< QEV_CLIENT_JOINS_VECTOR;${users[j]};" "$work/ui-${letters[i]}$fid.log" ||
        die "${users[i]} did not see ${users[j]} enter the arena (see $work/ui-${letters[i]}$fid.log)"
    done
    h=${letters[i]}
    consoles+=${consoles:+,}qc$h$fid
    pids+=${pids:+,}$(cat "$rig_work/engine-$h.pid")
  done
  note "fanout, $fanout_homes consoles broadcasting"
  # The consoles' namespaces become their homes' letters.
  "$bench_exe" --fanout-ns "$consoles" --cpu-pids "$pids" --label fanout --sizes 60 --rates 1000 \
    --seconds "$seconds" 2>>"$work/relay_bench.log" |
    grep -v '^#' | sed "s/\tqc\([a-h]\)$fid\t/\t\1\t/" >>"$work/fanout.tsv" ||
    note "fanout: some console never heard another, see $work/relay_bench.log"
  for ((i = 0; i < fanout_homes; i++)); do
    engine_alive "${letters[i]}" "$rig_work" ||
      note "engine ${letters[i]} ended during the fan-out run (see $rig_work/engine-${letters[i]}.log)"
  done
  "$homes" down "$fid"
}

note "load before the run: $(cut -d' ' -f1-3 /proc/loadavg); work folder $work"
: >"$work/results.tsv"
: >"$work/fanout.tsv"
for p in $paths; do
  case "$p" in
    kernel) run_kernel ;;
    relay) run_relay relay "$id" "$work/homes" ;;
    relay-plain) run_relay relay-plain "$plid" "$work/relay-plain-homes" ;;
    n2n) run_n2n ;;
    server) run_server server "$sid" "$work/server-homes" ;;
    server-plain) run_server server-plain "$plsid" "$work/server-plain-homes" ;;
    fanout) run_fanout ;;
    *) die "unknown path $p" ;;
  esac
done

# The tables, results.csv and relay_bench.png.
python3 "$here/relay_report.py" --results "$work/results.tsv" --fanout "$work/fanout.tsv" \
  --paths "$paths" --seconds "$seconds" --out "$out"
status=0
