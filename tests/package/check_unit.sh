#!/usr/bin/env bash
# Verifies NodeWeb's systemd unit with systemd-analyze, its ExecStart pointed at the built
# program (the unit names the packaged one), and checks the hardening it must keep.
set -u
unit=$1 program=$2
fail=0
for setting in 'DynamicUser=yes' 'ProtectSystem=strict' 'NoNewPrivileges=yes' \
               'ReadOnlyPaths=/var/lib/karvel' 'ExecStart=/usr/bin/NodeWeb -C /etc/karvel/nodelists.conf '; do
  grep -q "^$setting" "$unit" || { echo "the unit lacks $setting"; fail=1; }
done
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed (Debian package systemd): the unit is not verified"
  exit $((fail ? 1 : 77))
fi
work=$(mktemp -d -t nodetools-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/bin/NodeWeb|ExecStart=$program|" "$unit" > "$work/nodeweb.service"
if ! systemd-analyze verify --man=no "$work/nodeweb.service" > "$work/verify.log" 2>&1; then
  echo "systemd-analyze verify fails:"
  cat "$work/verify.log"
  fail=1
elif grep -i "nodeweb.service" "$work/verify.log"; then
  echo "systemd-analyze warns about the unit"
  fail=1
fi
exit $fail
