#!/usr/bin/env bash
# Installs a built tree under a temporary prefix and checks where each file lands.
set -u
cmake=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/nodetools-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! "$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi

fail=0
for program in ListBuild AddrFind CfgLift ListPatch NodeWeb; do
  [ -x "$prefix/bin/$program" ] || { echo "missing program bin/$program"; fail=1; }
  [ -f "$prefix/share/man/man1/$program.1.gz" ] || [ -f "$prefix/share/man/man1/$program.1" ] ||
    { echo "missing page share/man/man1/$program.1"; fail=1; }
done
[ -f "$prefix/share/man/man5/nodelists.conf.5.gz" ] || [ -f "$prefix/share/man/man5/nodelists.conf.5" ] ||
  { echo "missing page share/man/man5/nodelists.conf.5"; fail=1; }
docs=$prefix/share/doc/karvel-node-tools
for doc in README.md copyright changelog.gz; do
  [ -f "$docs/$doc" ] || [ -f "$docs/${doc%.gz}" ] ||
    { echo "missing share/doc/karvel-node-tools/$doc"; fail=1; }
done
[ -f "$prefix/lib/systemd/system/nodeweb.service" ] ||
  { echo "missing lib/systemd/system/nodeweb.service"; fail=1; }
# Users get the programs, pages, unit and README only: no library, header or test program.
stray=$(cd "$prefix" && find . -type f |
  grep -Ev '^\./(bin|share/man/man[15]|share/doc/karvel-node-tools|lib/systemd/system)/')
[ -z "$stray" ] || { echo "files outside the expected folders:"; echo "$stray"; fail=1; }
exit $fail
