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
# A home may sit behind a router of its own, chosen by QEV_RIG_NAT_A and
# QEV_RIG_NAT_B:
#   none       (default) no router: the home's wan0 is on the bridge
#   cone       port-preserving NAT, as most home routers do
#   symmetric  a new public port per destination, as carrier-grade and
#              mobile NATs do
#   upnp       symmetric, with miniupnpd taking port mappings from the home
# The router, qraID or qrbID, then holds the home's public address
# (wan0 10.77.0.11 or .12) and lan0 192.168.1.1; the home's wan0 is
# 192.168.1.2 with its default route through the router. Every router keeps
# the usual home-router firewall: from the internet only what answers the
# home's own traffic (or a port mapping) comes in.
#
# QEV_RIG_HOMES=N (2 to 8, default 2) adds homes after A and B, built as A
# is without a router (routers are for A and B only), for the arena tests:
#   qhcID..qhhID  home C..H: qevEngine, wan0 10.77.0.13..10.77.0.18, lan0
#   qccID..qchID  console C..H: con0, MAC 00:12:5a:0c:00:03..00:12:5a:11:00:08
#
# QEV_RIG_BEHIND_A="c ..." puts those of the added homes behind home A's
# router instead of on the bridge (A must have a router): customers of one
# carrier-grade NAT, sharing its public address 10.77.0.11 on different
# ports. Home C's wan0 is then 192.168.3.2 on the router's lanc
# 192.168.3.1, home D's 192.168.4.2 on land, and so on.
#
# QEV_RIG_INTRUDERS=1 adds hosts that belong to nobody's engine, for the
# attack tests:
#   qxo<ID>  outsider on the bridge: wan0 10.77.0.66
#   qxa<ID>  lodger behind home A's router, when A has one: wan0
#            192.168.99.2 on the router's lanx 192.168.99.1, so it sends from
#            alice's public address
# The bridge namespace is the path itself: its ports ba, bb (homes A and B,
# or their routers), bc.. and bs (the server) are where a test taps the
# links or puts a datagram on them.
#
# Every interface lives inside these namespaces; nothing touches the
# machine's own namespace. Accounts alice and bob (password = name) exist on
# the server; alice's engine is home A, bob's home B; with more homes carol,
# dave, erin, frank, grace and heidi are those of homes C to H.
#
# Usage (root):
#   homes.sh up ID WORK         make everything and start server and engines
#   homes.sh down ID            end every program inside and delete it all
#   homes.sh orbital stop|start ID WORK
#   homes.sh engine stop|start ID WORK X
#                               X: a home's letter, a to h
#   homes.sh nat ID a|b cone|symmetric
#                               change a running router's NAT; its firewall
#                               and any port mapping stay
#
# ID: up to 6 letters or digits. WORK: a folder for data folders and logs
# (orbital.log, engine-a.log, engine-b.log, ..., the engines' pids in
# engine-a.pid, ..., their own logs in WORK/a, WORK/b, ...; a upnp router's
# miniupnpd-a.log or -b.log, its configuration in WORK/router-a or -b). QEV_BUILD_DIR picks the build (default ./build of the source
# tree); QEV_RIG_ENGINES=0 leaves the engines unstarted; QEV_RIG_LOG=0 starts
# them without --log (logging writes every frame, so timings need it off);
# QEV_RIG_ORBITAL_ARGS adds options to qevOrbital's command line;
# QEV_RIG_KEYS=0 starts the engines without a peer key, as older engines
# are (a folder stands where the key file would be), so their links stay in
# the clear.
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
# Both homes use the same private network, as real homes do.
home_net=192.168.1
# Networks of the further customers of home A's router: 192.168.3 and up.
home_net_prefix=192.168
# Every home the rig can have, in order, and the user of each.
all_homes=(a b c d e f g h)
all_users=(alice bob carol dave erin frank grace heidi)

die() { echo "homes.sh: $*" >&2; exit 1; }

names() {
  srv="qsrv$1" br="qbr$1" ha="qha$1" hb="qhb$1" ca="qca$1" cb="qcb$1" ra="qra$1" rb="qrb$1"
  xo="qxo$1" xa="qxa$1"
}

# Whether added home $1 sits behind home A's router (QEV_RIG_BEHIND_A).
behind_a() { [[ " ${QEV_RIG_BEHIND_A:-} " = *" $1 "* ]]; }

# How many homes to build, from QEV_RIG_HOMES.
home_count() {
  local n=${QEV_RIG_HOMES:-2}
  [[ $n =~ ^[2-8]$ ]] || die "QEV_RIG_HOMES must be 2 to 8, not '$n'"
  echo "$n"
}

# Home number $1 (0 for A): its letter; its console's MAC, an Xbox 360's
# like A's and B's, the home's number in the last byte.
home_letter() { echo "${all_homes[$1]}"; }
console_mac() { printf '00:12:5a:%02x:00:%02x' $((10 + $1)) $(($1 + 1)); }

check_home() {
  [[ $1 =~ ^[a-h]$ ]] || die "a home is a letter from a to h, not '$1'"
}

# The router kind asked for home $1 (a or b).
nat_kind() {
  if [ "$1" = a ]; then echo "${QEV_RIG_NAT_A:-none}"; else echo "${QEV_RIG_NAT_B:-none}"; fi
}

check_nat_kind() {
  case "$1" in none|cone|symmetric|upnp) ;; *) die "router kind must be none, cone, symmetric or upnp, not '$1'" ;; esac
}

# Waits until a program inside namespace $1 listens on $2 ("-lun"/"-ltn")
# port $3, or fails after ten seconds.
wait_listen() {
  local ns=$1 kind=$2 port=$3
  for _ in $(seq 200); do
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
    --webui "$build/webui/webui.zip" --log ${QEV_RIG_ORBITAL_ARGS:-} >>"$work/orbital.log" 2>&1 </dev/null &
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
  local id=$1 work=$2 home=$3 ns="qh$3$1"
  [ -e "/var/run/netns/$ns" ] || die "the rig $id has no home $home"
  local dir="$work/$home" log_option=--log
  [ "${QEV_RIG_LOG:-1}" != 0 ] || log_option=
  mkdir -p "$dir/config/Selvo Qev" "$dir/run" "$dir/tmp"
  chmod 700 "$dir/run"
  # An engine that cannot read its key file runs without one.
  [ "${QEV_RIG_KEYS:-1}" != 0 ] || mkdir -p "$dir/config/Selvo Qev/qevPeerKey.txt"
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

# The NAT of a router: port-preserving (cone) or a random public port per
# connection (symmetric), for nft -f.
nat_rules() {
  local random=
  [ "$1" = cone ] || random=" fully-random"
  cat <<EOF
table ip nat {
  chain post {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan0" masquerade$random
  }
}
EOF
}

# The home-router firewall, for nft -f. Without the drop, a peer's datagram
# that arrives before the home has sent its own would be taken by the router
# itself and leave a conntrack entry that gives the home's later datagram to
# that peer another public port. With $1 = upnp, miniupnpd's chains (its
# names, in its default table) come in front of the drop.
firewall_rules() {
  local mapped= mapping_chains=
  if [ "$1" = upnp ]; then
    mapped="jump miniupnpd"
    mapping_chains='
  chain miniupnpd {
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
  }'
  fi
  cat <<EOF
table inet filter {$mapping_chains
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "wan0" ct state established,related accept
    iifname "wan0" drop
  }
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "wan0" ct state established,related accept
    $mapped
    iifname "wan0" drop
  }
}
EOF
}

# miniupnpd refuses every mapping while its external address is private, so
# a upnp router's wan0 also carries a public-looking address, first so that
# miniupnpd takes it. It exists only in this namespace; all traffic uses the
# 10.77.0 address, which masquerade picks for the bridge's network.
mapping_address() { [ "$1" = a ] && echo 11.22.33.11 || echo 11.22.33.12; }

start_miniupnpd() {
  local router=$1 home=$2 work=$3 dir="$3/router-$2"
  mkdir -p "$dir"
  cat >"$dir/miniupnpd.conf" <<EOF
ext_ifname=wan0
listening_ip=lan0
port=5000
enable_upnp=yes
enable_natpmp=no
secure_mode=no
force_igd_desc_v1=yes
system_uptime=yes
uuid=$(cat /proc/sys/kernel/random/uuid)
allow 1024-65535 $home_net.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
  # Its own pid file: the default one would let only one miniupnpd run on
  # the machine.
  setsid ip netns exec "$router" miniupnpd -d -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.pid" \
    >>"$work/miniupnpd-$home.log" 2>&1 </dev/null &
  # The engine looks for routers once, as it starts: the router must answer
  # by then.
  wait_listen "$router" -ltn 5000 && wait_listen "$router" -lun 1900 ||
    die "miniupnpd did not start (see $work/miniupnpd-$home.log)"
}

# Puts home $2 (a or b, namespace $3) on the internet with public address $4:
# directly, or through a router of kind $5 in namespace $6.
connect_home() {
  local work=$1 home=$2 ns=$3 address=$4 kind=$5 router=$6 port="b$2"
  if [ "$kind" = none ]; then
    ip -n "$ns" link add wan0 type veth peer name "$port" netns "$br"
    ip -n "$br" link set "$port" master br0 up
    ip -n "$ns" addr add "$address/24" dev wan0
    ip -n "$ns" link set wan0 up
    return
  fi
  ip netns add "$router"
  ip -n "$router" link set lo up
  ip -n "$router" link add wan0 type veth peer name "$port" netns "$br"
  ip -n "$br" link set "$port" master br0 up
  [ "$kind" != upnp ] || ip -n "$router" addr add "$(mapping_address "$home")/32" dev wan0
  ip -n "$router" addr add "$address/24" dev wan0
  ip -n "$router" link set wan0 up
  ip -n "$ns" link add wan0 type veth peer name lan0 netns "$router"
  ip -n "$router" addr add "$home_net.1/24" dev lan0
  ip -n "$router" link set lan0 up
  ip -n "$ns" addr add "$home_net.2/24" dev wan0
  ip -n "$ns" link set wan0 up
  ip -n "$ns" route add default via "$home_net.1"
  ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
  { firewall_rules "$kind"; nat_rules "$kind"; } | ip netns exec "$router" nft -f -
  [ "$kind" != upnp ] || start_miniupnpd "$router" "$home" "$work"
}

# Puts namespace $2 (interface wan0, address $3.2) behind the router in
# namespace $1, on a link of its own whose router end is $4 ($3.1): another
# customer of the same NAT, translated to the router's public address.
connect_behind() {
  local router=$1 ns=$2 net=$3 port=$4
  ip -n "$ns" link add wan0 type veth peer name "$port" netns "$router"
  ip -n "$router" addr add "$net.1/24" dev "$port"
  ip -n "$router" link set "$port" up
  ip -n "$ns" addr add "$net.2/24" dev wan0
  ip -n "$ns" link set wan0 up
  ip -n "$ns" route add default via "$net.1"
}

# Gives a running router another NAT. Conntrack entries keep the public port
# they were given for as long as traffic flows, so the home's UDP entries go
# too: its next datagrams get ports of the new kind. TCP entries stay, or
# the engine's connection to the server would break.
set_nat() {
  local id=$1 home=$2 kind=$3 router
  names "$id"
  case "$home" in a) router=$ra ;; b) router=$rb ;; *) die "home must be a or b" ;; esac
  case "$kind" in cone|symmetric) ;; *) die "a running router's NAT is cone or symmetric" ;; esac
  ip netns exec "$router" true 2>/dev/null || die "home $home has no router"
  command -v conntrack >/dev/null || die "needs conntrack (package conntrack)"
  { echo "table ip nat"; echo "delete table ip nat"; nat_rules "$kind"; } | ip netns exec "$router" nft -f -
  ip netns exec "$router" conntrack -D -p udp >/dev/null 2>&1 || true
}

up() {
  local id=$1 work=$2
  [[ $id =~ ^[a-z0-9]{1,6}$ ]] || die "ID must be 1 to 6 lower-case letters or digits"
  [ -x "$orbital_exe" ] && [ -x "$engine_exe" ] || die "no build in $build"
  local kind_a kind_b
  kind_a=$(nat_kind a) kind_b=$(nat_kind b)
  check_nat_kind "$kind_a"
  check_nat_kind "$kind_b"
  local count i home more=()
  count=$(home_count)
  names "$id"
  mkdir -p "$work"
  for ((i = 2; i < count; i++)); do more+=("$(home_letter "$i")"); done
  trap 'down "$id"' ERR
  for ns in "$srv" "$br" "$ha" "$hb" "$ca" "$cb"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done
  for home in "${more[@]}"; do
    for ns in "qh$home$id" "qc$home$id"; do
      ip netns add "$ns"
      ip -n "$ns" link set lo up
    done
  done

  ip -n "$br" link add br0 type bridge
  ip -n "$br" link set br0 up
  ip -n "$srv" link add srv0 type veth peer name bs netns "$br"
  ip -n "$br" link set bs master br0 up
  ip -n "$srv" addr add "$server_ip/24" dev srv0
  ip -n "$srv" link set srv0 up
  connect_home "$work" a "$ha" 10.77.0.11 "$kind_a" "$ra"
  connect_home "$work" b "$hb" 10.77.0.12 "$kind_b" "$rb"

  ip -n "$ha" link add lan0 type veth peer name con0 netns "$ca"
  ip -n "$hb" link add lan0 type veth peer name con0 netns "$cb"
  ip -n "$ca" link set con0 address "$mac_a"
  ip -n "$cb" link set con0 address "$mac_b"
  for ns in "$ha" "$hb"; do ip -n "$ns" link set lan0 up; done
  for ns in "$ca" "$cb"; do ip -n "$ns" link set con0 up; done
  for ((i = 2; i < count; i++)); do
    home=$(home_letter "$i")
    if behind_a "$home"; then
      [ "$kind_a" != none ] || die "home $home can only sit behind home A's router when A has one"
      connect_behind "$ra" "qh$home$id" "$home_net_prefix.$((i + 1))" "lan$home"
    else
      connect_home "$work" "$home" "qh$home$id" "10.77.0.$((11 + i))" none ""
    fi
    ip -n "qh$home$id" link add lan0 type veth peer name con0 netns "qc$home$id"
    ip -n "qc$home$id" link set con0 address "$(console_mac "$i")"
    ip -n "qh$home$id" link set lan0 up
    ip -n "qc$home$id" link set con0 up
  done

  if [ "${QEV_RIG_INTRUDERS:-0}" = 1 ]; then
    ip netns add "$xo"
    ip -n "$xo" link set lo up
    connect_home "$work" xo "$xo" 10.77.0.66 none ""
    if [ "$kind_a" != none ]; then
      ip netns add "$xa"
      ip -n "$xa" link set lo up
      connect_behind "$ra" "$xa" "$home_net_prefix.99" lanx
    fi
  fi

  mkdir -p "$work/orbital"
  for user in "${all_users[@]:0:count}"; do
    echo "$user" | "$orbital_exe" --data "$work/orbital" user add "$user" >/dev/null
  done
  start_orbital "$id" "$work"
  if [ "${QEV_RIG_ENGINES:-1}" != 0 ]; then
    for home in a b "${more[@]}"; do start_engine "$id" "$work" "$home"; done
  fi
  trap - ERR
}

down() {
  names "$1"
  local all="$ha $hb $srv $ca $cb $xo $xa $ra $rb $br" home
  # Homes C to H, whichever the rig has.
  for home in "${all_homes[@]:2}"; do
    [ ! -e "/var/run/netns/qh$home$1" ] || all+=" qh$home$1"
    [ ! -e "/var/run/netns/qc$home$1" ] || all+=" qc$home$1"
  done
  for ns in $all; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  done
  # The engines say goodbye on their way out (about half a second); only
  # what is still there after three seconds is killed.
  local left
  for _ in $(seq 30); do
    left=$(for ns in $all; do ip netns pids "$ns" 2>/dev/null; done)
    [ -z "$left" ] && break
    sleep 0.1
  done
  for ns in $all; do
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
    [ $# -eq 5 ] || die "usage: homes.sh engine stop|start ID WORK a|b|...|h"
    check_home "$5"
    case "$2" in stop) stop_engine "$3" "$4" "$5" ;; start) start_engine "$3" "$4" "$5" ;; *) die "stop or start" ;; esac ;;
  nat)
    [ $# -eq 4 ] || die "usage: homes.sh nat ID a|b cone|symmetric"
    set_nat "$2" "$3" "$4" ;;
  *) die "usage: homes.sh up|down|orbital|engine|nat ..." ;;
esac
