#!/usr/bin/env bash
# Console A to console B over four paths in one run, side by side:
#
#   kernel  console A and console B joined by a Linux bridge, nothing else:
#           the most this rig can carry;
#   relay   the two-homes rig (tests/rig/homes.sh): qevEngine in each home
#           capturing its LAN, alice and bob signed in to qevOrbital and in
#           the same arena, frames relayed engine to engine over UDP;
#   n2n     the same homes with the engines stopped: an n2n supernode in the
#           server namespace, an edge per home whose TAP device is bridged to
#           the home's LAN;
#   server  a second two-homes rig with a symmetric NAT router in front of
#           each home: no direct path, the engines' datagrams go through
#           qevOrbital's relay. Its per-user caps (5,000 datagrams/s and
#           8 Mbit/s by default) are raised far out of the way: the run
#           measures the relay, not the policy.
#
# relay_bench (bench/relay_bench.cpp) sends Xbox 360 system-link frames from
# console A at rising rates and reports what console B receives: frames per
# second delivered, loss, one-way latency p50/p99. The table at the end puts
# the paths beside each other with the ratios relay/kernel and relay/n2n of
# the frames delivered per second, and what the server's hop adds to the
# direct relay's median latency. Figures only: the script fails when the
# rig cannot be built, never because of a figure.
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
#   QEV_BENCH_PATHS   paths to run (default "kernel relay n2n server")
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
paths=${QEV_BENCH_PATHS:-kernel relay n2n server}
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
for p in $paths; do
  [ "$p" != n2n ] || { command -v supernode >/dev/null && [ -x /usr/sbin/edge ]; } ||
    die "n2n is not installed (scripts/install-deps.sh)"
done

id=rb$(od -An -N2 -tx2 /dev/urandom | tr -d ' \n')
sid=rs${id#rb}  # the rig with routers, for the server path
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
# namespaces whose UDP sockets carry the path.
measure() {
  local label=$1 from=$2 to=$3 count=${4:-} dst rc
  for dst in $dsts; do
    note "$label, $dst frames"
    rc=0
    "$bench_exe" --tx-ns "$from" --rx-ns "$to" --dst "$dst" --label "$label" \
      --sizes "$sizes" --rates "$rates" --seconds "$seconds" ${count:+--count-ns "$count"} \
      2>>"$work/relay_bench.log" |
      grep -v '^#' | sed "s/^/$dst\t/" >>"$work/results.tsv" || rc=$?
    # A path that never carries a frame is a result too; its row stays empty.
    [ "$rc" = 0 ] || note "$label ($dst): no frame crossed, see $work/relay_bench.log"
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

# A user interface of one engine over the UI protocol, from inside its home
# in rig $4 (default the first): attach, sign in, enter the arena, wait until
# the other user is there, and for anything more in $5... (e.g.
# "wait:QEV_CLIENT_LINK_PATH;bob;1;").
sign_in() {
  local home=$1 user=$2 peer=$3 rig=${4:-$id}
  shift 4 2>/dev/null || shift $#
  ip netns exec "qh$home$rig" python3 "$source_dir/tests/rig/sim_ui.py" "QEV_CLIENT_ATTACH" \
    "wait:QEV_CLIENT_ATTACH;" "QEV_CLIENT_LOGIN;$user;$user" "wait:QEV_CLIENT_USER_DATA;" \
    "QEV_CLIENT_VECTOR;$arena;;" "wait:QEV_CLIENT_VECTOR;$arena;" "wait:QEV_CLIENT_JOINS_VECTOR;$peer;" \
    "$@" "QEV_CLIENT_DETACH" >"$work/ui-$home$rig.log" 2>&1
}

homes_up=0
bring_homes_up() {
  [ "$homes_up" = 1 ] && return 0
  # Logging off: with --log the engines write every frame they move.
  QEV_RIG_LOG=0 "$homes" up "$id" "$work/homes" || die "the homes rig did not come up"
  homes_up=1
}

engine_alive() { kill -0 "$(cat "$work/homes/engine-$1.pid" 2>/dev/null)" 2>/dev/null; }

run_relay() {
  bring_homes_up
  local a=0 b=0
  sign_in a alice bob & a=$!
  sign_in b bob alice & b=$!
  wait "$a" && wait "$b" || die "alice and bob did not meet in the arena (see $work/ui-a$id.log, $work/ui-b$id.log)"
  measure relay "qca$id" "qcb$id" "qha$id,qhb$id"
  for h in a b; do
    engine_alive "$h" || note "engine $h ended during the relay run (see $work/homes/engine-$h.log)"
  done
}

run_n2n() {
  bring_homes_up
  local h ns addr
  for h in a b; do "$homes" engine stop "$id" "$work/homes" "$h"; done
  setsid ip netns exec "qsrv$id" supernode -l "$n2n_port" >"$work/supernode.log" 2>&1 </dev/null &
  for h in a b; do
    ns="qh$h$id"
    addr=$([ "$h" = a ] && echo 10.99.0.11 || echo 10.99.0.12)
    # -r: forward frames for the consoles' MACs, not only the TAP's own;
    # -M 1500: full-size console frames fit the TAP.
    setsid ip netns exec "$ns" /usr/sbin/edge -d n2n0 -a "$addr" -c qevbench -k "bench$id" \
      -l "10.77.0.1:$n2n_port" -M 1500 -r >"$work/edge-$h.log" 2>&1 </dev/null &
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
  measure n2n "qca$id" "qcb$id" "qha$id,qhb$id,qsrv$id"
}

# Both homes behind symmetric NAT: the engines find no direct answer within
# their grace time and go through the server, which each UI hears before
# the measuring starts.
run_server() {
  local a=0 b=0
  QEV_RIG_LOG=0 QEV_RIG_NAT_A=symmetric QEV_RIG_NAT_B=symmetric \
    QEV_RIG_ORBITAL_ARGS="--relay-datagrams 10000000 --relay-bits 4000000000" \
    "$homes" up "$sid" "$work/server-homes" ||
    die "the homes rig with routers did not come up"
  sign_in a alice bob "$sid" "wait:QEV_CLIENT_LINK_PATH;bob;1;" & a=$!
  sign_in b bob alice "$sid" "wait:QEV_CLIENT_LINK_PATH;alice;1;" & b=$!
  wait "$a" && wait "$b" ||
    die "alice and bob did not meet through the server (see $work/ui-a$sid.log, $work/ui-b$sid.log)"
  measure server "qca$sid" "qcb$sid" "qha$sid,qhb$sid,qsrv$sid"
  "$homes" down "$sid"
}

note "load before the run: $(cut -d' ' -f1-3 /proc/loadavg); work folder $work"
: >"$work/results.tsv"
for p in $paths; do
  case "$p" in
    kernel) run_kernel ;;
    relay) run_relay ;;
    n2n) run_n2n ;;
    server) run_server ;;
    *) die "unknown path $p" ;;
  esac
done

# The table: one row per destination, size and offered rate.
python3 - "$work/results.tsv" "$paths" "$seconds" <<'EOF'
import sys
rows = {}
order = []
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if len(f) < 14:
        continue
    dst, label, size, offered = f[0], f[1], f[2], f[3]
    key = (dst, size, offered)
    if key not in order:
        order.append(key)
    rows.setdefault(key, {})[label] = {
        "sent": int(f[4]), "fps": float(f[6]), "loss": float(f[7]),
        "p50": float(f[8]), "p99": float(f[9]), "dup": int(f[11]),
        "ovf": int(f[12]), "cdrop": int(f[13])}
paths = sys.argv[2].split()

def lat(us):
    return "%.0fus" % us if us < 10000 else "%.1fms" % (us / 1000)

def cell(r):
    if r is None:
        return "%-30s" % "(nothing delivered)"
    s = "%7.0f %5.1f%% %7s %7s" % (r["fps"], r["loss"], lat(r["p50"]), lat(r["p99"]))
    for key, what in (("dup", "dup"), ("ovf", "udp-full"), ("cdrop", "rx-full")):
        if r[key]:
            s += " %s %d" % (what, r[key])
    return "%-30s" % s

def ratio(r, base):
    if r is None or base is None or base["fps"] == 0:
        return "   -"
    return "%5.2f" % (r["fps"] / base["fps"])

print("Frames console A -> console B, %s s per step; per path: delivered frames/s, loss, "
      "one-way latency p50 p99" % sys.argv[3])
head = "%-9s %5s %6s | " % ("dst", "size", "offer")
head += " | ".join("%-30s" % p for p in paths)
extra = [p for p in ("kernel", "n2n") if "relay" in paths and p in paths]
head += "".join(" | relay/%s" % p for p in extra)
hop = "relay" in paths and "server" in paths
if hop:
    head += " | hop p50"
print(head)
print("-" * len(head))
for key in order:
    dst, size, offered = key
    got = rows[key]
    line = "%-9s %5s %6s | " % (dst, size, offered)
    line += " | ".join(cell(got.get(p)) for p in paths)
    line += "".join(" | %*s" % (len("relay/" + p), ratio(got.get("relay"), got.get(p))) for p in extra)
    if hop:
        r, s = got.get("relay"), got.get("server")
        line += " | %8s" % ("%+.0fus" % (s["p50"] - r["p50"]) if r and s else "-")
    print(line)
print("udp-full N: datagrams lost because a relaying program's UDP receive queue was full; "
      "rx-full N: frames console B's own socket had no room for; dup N: frames delivered twice. "
      "relay/X: ratio of frames per second delivered. hop p50: what the server's relay adds to the "
      "direct relay's median one-way latency.")
EOF
status=0
