#!/bin/sh
# Builds the Debian packages with cpack in the build tree, then checks what
# they hold (dpkg-deb -c), their control data, and their systemd units with
# systemd-analyze verify. Leaves `dpkg-deb -I` of each package and their
# listings in the artefact folder.
#
#   check_packages.sh BUILD_DIR SOURCE_DIR ARTEFACT_DIR TARGET...
set -eu
build=$1 source=$2 artefacts=$3
shift 3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --build "$build" --target "$@"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artefacts" "$work/root"

deb_of() {
  set -- "$build"/packages/"$1"_*.deb
  [ -f "$1" ] || { echo "no package $1" >&2; exit 1; }
  echo "$1"
}
engine=$(deb_of qev-engine)
orbital=$(deb_of qev-orbital)

for deb in "$engine" "$orbital"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -I "$deb" >"$artefacts/$name.info.txt"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$name.files"
  cp "$work/$name.files" "$artefacts/$name.files.txt"
  dpkg-deb -x "$deb" "$work/root"
  dpkg-deb -e "$deb" "$work/$name.control"
done

# What each package must hold ("+") and must not ("-"): each program in its
# own package only, qevOrbital's content beside it.
while read -r sign package path; do
  [ -n "$sign" ] || continue
  if grep -qx "$path" "$work/$package.files"; then present=1; else present=0; fi
  if [ "$sign" = + ] && [ $present = 0 ]; then fail "$package lacks $path"; fi
  if [ "$sign" = - ] && [ $present = 1 ]; then fail "$package holds $path"; fi
done <<'TABLE'
+ qev-engine /usr/bin/qevEngine
+ qev-engine /usr/bin/qevUI
+ qev-engine /usr/share/applications/qevui.desktop
+ qev-engine /usr/share/icons/hicolor/scalable/apps/qevui.svg
+ qev-engine /usr/lib/systemd/system/qev-engine.service
+ qev-engine /usr/libexec/qev/qev-engine-run
+ qev-engine /etc/default/qev-engine
- qev-engine /usr/bin/qevOrbital
- qev-engine /usr/share/qev/arenas.conf
+ qev-orbital /usr/bin/qevOrbital
+ qev-orbital /usr/share/qev/arenas.conf
+ qev-orbital /usr/share/qev/webui.zip
+ qev-orbital /usr/share/qev/web/connector/clientgetconfig2.php
+ qev-orbital /usr/share/qev/web/connector/locales/en.xml
+ qev-orbital /usr/lib/systemd/system/qev-orbital.service
+ qev-orbital /etc/default/qev-orbital
- qev-orbital /usr/bin/qevEngine
- qev-orbital /usr/bin/qevUI
TABLE

# Control data: library dependencies found by dpkg-shlibdeps (libc6 for
# both, SQLite for the server, the toolkit for qevUI), the maintainer
# scripts, the configuration files kept across upgrades.
while read -r package field pattern; do
  [ -n "$package" ] || continue
  value=$(dpkg-deb -f "$build/packages/${package}_"*.deb "$field")
  echo "$value" | grep -q -- "$pattern" || fail "$package $field lacks '$pattern': $value"
done <<'TABLE'
qev-engine Depends libc6
qev-engine Depends libwxgtk3.2
qev-engine Depends libcap2-bin
qev-engine Depends adduser
qev-orbital Depends libc6
qev-orbital Depends libsqlite3
qev-orbital Depends adduser
TABLE
grep -q "setcap cap_net_raw,cap_net_admin=eip /usr/bin/qevEngine" "$work/qev-engine.control/postinst" ||
  fail "qev-engine's postinst does not give qevEngine its capabilities"
for p in engine orbital; do
  grep -q "adduser --system" "$work/qev-$p.control/postinst" || fail "qev-$p's postinst adds no user"
  grep -qx "/etc/default/qev-$p" "$work/qev-$p.control/conffiles" || fail "qev-$p: /etc/default/qev-$p not a conffile"
  [ -x "$work/qev-$p.control/postinst" ] || fail "qev-$p's postinst is not executable"
done

# The installed files name the packaged places, not the build's.
units="$work/root/usr/lib/systemd/system"
grep -q "^ExecStart=/usr/bin/qevOrbital --data %S/qev-orbital" "$units/qev-orbital.service" ||
  fail "qev-orbital.service does not start /usr/bin/qevOrbital"
grep -q "^EnvironmentFile=-/etc/default/qev-orbital" "$units/qev-orbital.service" ||
  fail "qev-orbital.service does not read /etc/default/qev-orbital"
grep -q "^exec /usr/bin/qevEngine --headless" "$work/root/usr/libexec/qev/qev-engine-run" ||
  fail "qev-engine-run does not start /usr/bin/qevEngine"
for f in "$work/root/usr/bin/qevOrbital" "$work/root/usr/libexec/qev/qev-engine-run" "$units"/qev-*.service; do
  if grep -q -F -e "$source/services" -e "$build/" "$f"; then fail "$f names a path of the build machine"; fi
done

# systemd-analyze verify on the unpacked packages as root, with the host's
# own units beside ours (their targets are what ours are ordered against),
# so that ExecStart= is checked against the packaged programs. Every line
# it prints about our units counts, warnings included (it exits 0 on
# unknown keys and bad values); lines about anything else (the container's
# own state: no $container readable, no PID 1 to ask) are left out.
cp -a /lib/systemd/system/. "$units/" 2>/dev/null || true
if ! systemd-analyze verify --man=no --root="$work/root" \
  /usr/lib/systemd/system/qev-engine.service /usr/lib/systemd/system/qev-orbital.service >"$work/verify.txt" 2>&1; then
  fail "systemd-analyze verify failed: $(cat "$work/verify.txt")"
fi
if grep -E "qev-(engine|orbital)" "$work/verify.txt"; then fail "systemd-analyze verify complains about our units"; fi

if [ $failures -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "packages checked: $(basename "$engine") $(basename "$orbital")"
